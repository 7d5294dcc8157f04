// The bodies of the fuzz targets, as plain functions: the libFuzzer entry
// points call them, and so do the replays of the committed inputs in both
// builds (fuzz_replay, and the native test suite).
#ifndef TSFL_FUZZ_TARGETS_H
#define TSFL_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The input is the stream: open it, visit a few pages (DIB header, row
// positioning, rows read in several calls into a guarded buffer), keep,
// reopen and close. The last bytes of the input also choose the calls'
// arguments. Aborts on any broken rule.
int run_decode(const uint8_t *data, size_t size);

// The same sequence while the input also arms the host's I/O faults and one
// failing allocation of the filter.
int run_faults(const uint8_t *data, size_t size);

// Names the input being run in the message of a broken rule (replays).
void fuzz_set_input_name(const char *name);

// One thing a host observed, e.g. {"#7 TSFLread_rows rows", "n=96 3f0c..."}.
// Field names number the entry-point calls of the run.
struct Observation {
    std::string field;
    std::string value;
};

// Records what a host observes in the runs that follow, in order: every
// entry point's result with the message text stored then and the host
// calls it made, the IMAGEDESC fields, the DIB block's bytes, the rows with
// the guard bytes around them, the progress reports, and the blocks left at
// the end. Null stops recording (the fuzzers record nothing).
void fuzz_observe_into(std::vector<Observation> *out);

#endif
