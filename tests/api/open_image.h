// An image opened through TSFLinit_image over a memory stream, for the
// row and DIB header suites.
#ifndef TSFL_TESTS_OPEN_IMAGE_H
#define TSFL_TESTS_OPEN_IMAGE_H

#include <gtest/gtest.h>

#include "support/fixture.h"
#include "support/memhost.h"
#include "tsfl.h"

constexpr uint8_t kUntouched = 0xAA;

// The image is closed at the end of the scope; the log starts empty after
// opening.
struct OpenImage {
    testhost::MemHost host;
    testhost::OpenedStream stream{};
    TSFLIMAGE handle = nullptr;

    explicit OpenImage(const testhost::Bytes &bytes, uint32_t base = 0) {
        stream = host.open_stream(bytes);
        const uint32_t length = base != 0 ? static_cast<uint32_t>(bytes.size()) - base : 0;
        EXPECT_EQ(TSFLinit_image(stream.source, &handle, stream.file, base, length,
                                 &testhost::MemHost::procs),
                  ST_OK);
        host.clear_log();
    }
    ~OpenImage() {
        if (handle != nullptr) TSFLclose_image(handle);
    }
    OpenImage(const OpenImage &) = delete;
    OpenImage &operator=(const OpenImage &) = delete;

    int64_t position() { return host.stream(stream.source).pos; }

    // Reads `rows` rows into a fresh buffer of rows x stride untouched bytes.
    testhost::Bytes read(uint32_t rows, uint32_t stride, uint32_t startByte = 0,
                         STATUSINFO *progress = nullptr, uint32_t expected = ST_OK) {
        testhost::Bytes buffer(static_cast<size_t>(rows) * stride, kUntouched);
        EXPECT_EQ(TSFLread_rows(handle, buffer.data(), rows, stride, startByte, progress),
                  expected);
        return buffer;
    }
};

#endif
