// The bodies of the fuzz targets, as plain functions: the libFuzzer entry
// points call them, and so does the replay of the kept inputs in the
// ordinary native test suite.
#ifndef TSFL_FUZZ_TARGETS_H
#define TSFL_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

// The input is the stream: open it, visit a few pages (DIB header, row
// positioning, rows read in several calls into a guarded buffer), keep,
// reopen and close. The last bytes of the input also choose the calls'
// arguments. Aborts on any broken rule.
int run_decode(const uint8_t *data, size_t size);

// The same sequence while the input also arms the host's I/O faults and the
// platform layer's allocation failures.
int run_faults(const uint8_t *data, size_t size);

// Names the input being run in the message of a broken rule (replays).
void fuzz_set_input_name(const char *name);

#endif
