#include "replay.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

const char *const kReplayFolders[5] = {"corpus", "regressions/decode", "regressions/faults",
                                       "grown/decode", "grown/faults"};

std::vector<std::string> replay_inputs(const std::string &fuzzDir, const std::string &folder) {
    std::vector<std::string> names;
    const fs::path dir = fs::path(fuzzDir) / folder;
    std::error_code error;
    if (!fs::is_directory(dir, error)) return names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name[0] != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool read_input(const std::string &path, std::vector<uint8_t> &bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}
