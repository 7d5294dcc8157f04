// A memory-backed host as cheap as a host can be: a stream is a byte range
// and a read pointer, getc is a pointer bump. No logging, no faults. It is
// linked into the benchmark beside the filter, so every getc is a near call
// (a host whose procedures lie more than 2 GB from the filter pays more per
// call: docs/performance.md has the figure).
#ifndef TSFL_BENCH_FAST_HOST_H
#define TSFL_BENCH_FAST_HOST_H

#include <cstdint>
#include <vector>

#include "tsfl.h"

namespace bench {

struct FastStream {
    const uint8_t *begin;
    const uint8_t *pos;
    const uint8_t *end;
};

// The table to hand to TSFLinit_image. A TSFLFILE and a source are both the
// address of a FastStream; open rewinds it.
extern const IOPROCS kFastProcs;

inline FastStream fast_stream(const std::vector<uint8_t> &bytes) {
    return FastStream{bytes.data(), bytes.data(), bytes.data() + bytes.size()};
}

inline TSFLFILE fast_handle(FastStream *stream) { return reinterpret_cast<TSFLFILE>(stream); }

}  // namespace bench

#endif
