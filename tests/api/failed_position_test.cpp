// A host whose position query fails while the image is kept answers
// 0xFFFFFFFF, which becomes the kept position; the seek back to it answers
// the same value on failure. That answer never counts as arriving: the
// reopen fails with ST_OPENFAIL and ERR_OPEN instead of reading rows from
// wherever the stream stands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/fixture.h"
#include "host/memhost.h"
#include "open_image.h"
#include "support.h"

using namespace testhost;

namespace {

using Seeks = std::vector<std::pair<int32_t, int32_t>>;

Bytes small_page() {
    return page_bytes(page_8bit(4, 3, Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, {}));
}

}  // namespace

TEST(FailedPosition, ReopenAtTheFailureValueFails) {
    OpenImage image(small_page());
    ASSERT_EQ(TSFLset_row(image.handle, 1), ST_OK);
    image.host.misplace_seek(1, kSeekFailed);  // the position query of TSFLclose_keep
    image.host.clear_log();
    ASSERT_EQ(TSFLclose_keep(image.handle), ST_OK);
    EXPECT_EQ(image.host.seeks(), (Seeks{{0, TSFL_SEEK_CUR}}));
    image.host.clear_faults();

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        image.host.clear_log();
        EXPECT_EQ(TSFLopen(image.handle), ST_OPENFAIL);
        EXPECT_EQ(last_error_text(), message_text(ERR_OPEN));
        // Reopened once; each try seeks to the kept 0xFFFFFFFF and misses.
        EXPECT_EQ(image.host.count(Proc::Open), attempt == 0 ? 1u : 0u);
        EXPECT_EQ(image.host.seeks(), (Seeks{{-1, TSFL_SEEK_SET}}));
        EXPECT_EQ(image.host.calls(Proc::Seek).at(0).result, int64_t{kSeekFailed});
        EXPECT_EQ(image.host.getc_count(), 0u);
    }
    EXPECT_EQ(image.host.open_count(), 1u);
}
