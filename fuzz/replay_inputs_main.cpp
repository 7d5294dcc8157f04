// The plain (non-libFuzzer) driver of a host's fuzz target: every file in
// the folders named runs once through the target's LLVMFuzzerTestOneInput,
// so that a build without libFuzzer (gcc, Windows under Wine) replays the
// committed corpus. A broken rule aborts; the input being run is printed
// first, so the failure names it.
//
//   fuzz_<target>_replay FOLDER...
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::string &name : replay_inputs(argv[i], ".")) {
            const std::string path = std::string(argv[i]) + "/" + name;
            std::vector<uint8_t> bytes;
            if (!read_input(path, bytes)) {
                std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
                return 1;
            }
            std::fprintf(stderr, "replay: %s\n", path.c_str());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++inputs;
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    std::printf("replay: %lu inputs: every rule held\n", static_cast<unsigned long>(inputs));
    return 0;
}
