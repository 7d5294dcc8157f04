// Streams and hosts that misbehave in the ways the fuzzers found: each case
// is the smallest form of an input kept in fuzz/regressions/.
#include <gtest/gtest.h>

#include "support/fixture.h"
#include "support/memhost.h"
#include "support.h"

using namespace testhost;

namespace {

// A DCX directory without pages, whose seek to page 0 the host sends to a
// valid PCX header elsewhere: the container still has no page 0 to open.
TEST(HostileStream, DcxWithoutPagesStaysClosedWhereverTheSeekLands) {
    const Bytes page = page_bytes(page_1bit(8, 2, Bytes(16, 1)));
    Bytes stream = dcx_directory({});
    place(stream, kDcxDirectorySize, page);

    MemHost host;
    const OpenedStream s = host.open_stream(stream);
    // Seeks: to the identifier, back by 4, then to page 0's header.
    host.misplace_seek(3, kDcxDirectorySize);
    TSFLIMAGE image = reinterpret_cast<TSFLIMAGE>(uintptr_t{0x1234});
    EXPECT_EQ(TSFLinit_image(s.source, &image, s.file, 0, 0, &MemHost::procs), ST_BADFILE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HEADER));
    EXPECT_EQ(image, reinterpret_cast<TSFLIMAGE>(uintptr_t{0x1234}));
    EXPECT_FALSE(host.is_open(s.file));
}

}  // namespace
