// fuzz_replay: runs every committed fuzz input through both target bodies,
// in the native build against the library and on Windows against
// tspcx.dll. A broken rule aborts with the input's name. With --digest the
// program also writes what the host observed, input by input, for
// scripts/compare-fuzz-digests to hold the two builds' answers side by side.
//
//   fuzz_replay [--digest FILE] FUZZ_DIR
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "replay.h"

namespace {

struct Target {
    const char *name;
    int (*run)(const uint8_t *, size_t);
};

constexpr Target kTargets[] = {{"decode", run_decode}, {"faults", run_faults}};

int usage() {
    std::fprintf(stderr, "usage: fuzz_replay [--digest FILE] FUZZ_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *digestPath = nullptr;
    const char *fuzzDir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--digest") == 0 && i + 1 < argc) {
            digestPath = argv[++i];
        } else if (fuzzDir == nullptr && argv[i][0] != '-') {
            fuzzDir = argv[i];
        } else {
            return usage();
        }
    }
    if (fuzzDir == nullptr) return usage();

    // Binary mode: the same bytes from both builds.
    FILE *digest = nullptr;
    if (digestPath != nullptr && (digest = std::fopen(digestPath, "wb")) == nullptr) {
        std::fprintf(stderr, "fuzz_replay: cannot write %s\n", digestPath);
        return 1;
    }

    size_t inputs = 0;
    std::vector<Observation> observations;
    for (const char *folder : kReplayFolders) {
        for (const std::string &name : replay_inputs(fuzzDir, folder)) {
            const std::string input = std::string(folder) + "/" + name;
            std::vector<uint8_t> bytes;
            if (!read_input(std::string(fuzzDir) + "/" + input, bytes)) {
                std::fprintf(stderr, "fuzz_replay: cannot read %s\n", input.c_str());
                return 1;
            }
            ++inputs;
            for (const Target &target : kTargets) {
                const std::string label = input + " (" + target.name + ")";
                fuzz_set_input_name(label.c_str());
                observations.clear();
                fuzz_observe_into(digest != nullptr ? &observations : nullptr);
                target.run(bytes.data(), bytes.size());
                if (digest == nullptr) continue;
                std::fprintf(digest, "= %s %s\n", target.name, input.c_str());
                for (const Observation &seen : observations)
                    std::fprintf(digest, "%s\t%s\n", seen.field.c_str(), seen.value.c_str());
            }
        }
    }
    fuzz_observe_into(nullptr);
    fuzz_set_input_name(nullptr);
    if (digest != nullptr && std::fclose(digest) != 0) {
        std::fprintf(stderr, "fuzz_replay: cannot write %s\n", digestPath);
        return 1;
    }
    if (inputs == 0) {
        std::fprintf(stderr, "fuzz_replay: no inputs under %s\n", fuzzDir);
        return 1;
    }
    std::printf("fuzz_replay: %lu inputs, each through both targets: every rule held\n",
                static_cast<unsigned long>(inputs));
    return 0;
}
