// The committed fuzz inputs, as the replays find them under the fuzz folder:
// the seeds, the kept inputs that once broke a rule, and the corpus grown by
// a bounded fuzz run and minimised.
#ifndef TSFL_FUZZ_REPLAY_H
#define TSFL_FUZZ_REPLAY_H

#include <cstdint>
#include <string>
#include <vector>

// Folders under fuzz/ whose files are inputs; every replay runs each input
// through both targets.
extern const char *const kReplayFolders[5];

// The names of the files in `folder` under `fuzzDir`, sorted, without hidden
// files; none when the folder does not exist.
std::vector<std::string> replay_inputs(const std::string &fuzzDir, const std::string &folder);

// The bytes of a file; false when it cannot be read.
bool read_input(const std::string &path, std::vector<uint8_t> &bytes);

#endif
