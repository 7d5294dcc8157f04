// Replays the fuzzers' seeds and every input that once broke a rule through
// the same target bodies the fuzzers run (the fuzz targets' library, so this
// suite needs no fuzzer build). A broken rule aborts with the input's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "replay.h"

namespace {

const std::string kFuzzDir =
    (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "fuzz").string();

size_t replay(const std::string &folder, int (*target)(const uint8_t *, size_t)) {
    const std::vector<std::string> names = replay_inputs(kFuzzDir, folder);
    for (const std::string &name : names) {
        const std::string path = kFuzzDir + "/" + folder + "/" + name;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(read_input(path, bytes)) << path;
        fuzz_set_input_name(path.c_str());
        target(bytes.data(), bytes.size());
    }
    fuzz_set_input_name(nullptr);
    return names.size();
}

TEST(FuzzReplay, SeedsPassBothTargets) {
    ASSERT_FALSE(replay_inputs(kFuzzDir, "corpus").empty()) << "no seeds in " << kFuzzDir;
    EXPECT_EQ(replay("corpus", run_decode), replay("corpus", run_faults));
}

TEST(FuzzReplay, KeptDecodeInputs) { replay("regressions/decode", run_decode); }

TEST(FuzzReplay, KeptFaultInputs) { replay("regressions/faults", run_faults); }

}  // namespace
