// Replays the fuzzers' seeds and every input that once broke a rule through
// the same target bodies the fuzzers run (fuzz/fuzz_targets.cpp, compiled in
// here so this suite needs no fuzzer build). A broken rule aborts with the
// input's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.cpp"

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(__FILE__).parent_path() / ".." / ".." / "fuzz";

std::vector<fs::path> inputs_in(const fs::path &dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> read_bytes(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>());
}

size_t replay(const std::vector<fs::path> &files, int (*target)(const uint8_t *, size_t)) {
    for (const fs::path &path : files) {
        const std::string name = path.string();
        fuzz_set_input_name(name.c_str());
        const std::vector<uint8_t> bytes = read_bytes(path);
        target(bytes.data(), bytes.size());
    }
    fuzz_set_input_name(nullptr);
    return files.size();
}

TEST(FuzzReplay, SeedsPassBothTargets) {
    const std::vector<fs::path> seeds = inputs_in(kFuzzDir / "corpus");
    ASSERT_FALSE(seeds.empty()) << "no seeds in " << (kFuzzDir / "corpus");
    EXPECT_EQ(replay(seeds, run_decode), seeds.size());
    EXPECT_EQ(replay(seeds, run_faults), seeds.size());
}

TEST(FuzzReplay, KeptDecodeInputs) {
    replay(inputs_in(kFuzzDir / "regressions" / "decode"), run_decode);
}

TEST(FuzzReplay, KeptFaultInputs) {
    replay(inputs_in(kFuzzDir / "regressions" / "faults"), run_faults);
}

}  // namespace
