// Several threads decode their own images at the same time, each through its
// own host (created and destroyed on that thread), and each fails on purpose
// in its own way. Images share nothing but the module, so every thread's
// rows come out right and its last error is the one it caused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/barrier.h"
#include "support/fixture.h"
#include "support/memhost.h"
#include "src/platform.h"
#include "support.h"

using namespace testhost;

namespace {

constexpr int kRounds = 25;

enum class Failure { BadHeader, BadVersion, Truncated, BadHandle, OpenFails };

struct FailureCase {
    Failure failure;
    uint32_t status;
    const char *text;
};

const FailureCase kFailures[] = {
    {Failure::BadHeader, ST_BADFILE, message_text(ERR_HEADER)},
    {Failure::BadVersion, ST_BADFILE, message_text(ERR_VERSION)},
    {Failure::Truncated, ST_BADFILE, message_text(ERR_EOF)},
    {Failure::BadHandle, ST_BADHANDLE, message_text(ERR_HANDLE)},
    {Failure::OpenFails, ST_OPENFAIL, message_text(ERR_OPEN)},
};

// An 8-bit page of its own size and pixels for each thread.
struct Picture {
    int32_t width;
    int32_t height;
    Bytes pixels;
    Bytes stream;
};

Picture picture_for(size_t index) {
    Picture picture;
    picture.width = 12 + static_cast<int32_t>(index);
    picture.height = 6 + static_cast<int32_t>(index % 3);
    picture.pixels.resize(static_cast<size_t>(picture.width * picture.height));
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<uint8_t>(i * (index + 3));
    Palette palette{};
    picture.stream = page_bytes(page_8bit(picture.width, picture.height, picture.pixels, palette));
    return picture;
}

uint32_t dib_row_bytes(int32_t width) { return static_cast<uint32_t>((width * 8 + 31) / 32 * 4); }

// What one thread saw; checked on the main thread after all have joined.
struct Report {
    std::vector<std::string> problems;
    void check(bool ok, const std::string &what) {
        if (!ok) problems.push_back(what);
    }
};

// Opens, decodes and closes the thread's picture; the rows must match.
void decode_picture(MemHost &host, const Picture &picture, Report &report) {
    const OpenedStream s = host.open_stream(picture.stream);
    TSFLIMAGE image = nullptr;
    report.check(TSFLinit_image(s.source, &image, s.file, 0, 0, &MemHost::procs) == ST_OK,
                 "init_image");
    IMAGEDESC desc{};
    report.check(TSFLbuildDIBhead(image, &desc) == ST_OK, "buildDIBhead");
    report.check(desc.width == picture.width && desc.height == picture.height, "DIB size");
    HGLOBAL block = GlobalHandle(desc.dibHeader);
    GlobalUnlock(block);
    GlobalFree(block);

    const uint32_t stride = dib_row_bytes(picture.width);
    const auto rows = static_cast<uint32_t>(picture.height);
    std::vector<uint8_t> buffer(rows * stride, 0xEE);
    report.check(TSFLset_row(image, 0) == ST_OK, "set_row");
    // Two calls, so that each goes on where the previous one stopped.
    const uint32_t first = rows / 2;
    report.check(TSFLread_rows(image, buffer.data() + (rows - first) * stride, first, stride, 0,
                               nullptr) == ST_OK,
                 "read_rows (first part)");
    report.check(TSFLread_rows(image, buffer.data(), rows - first, stride, 0, nullptr) == ST_OK,
                 "read_rows (second part)");
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t *expected = picture.pixels.data() + y * static_cast<uint32_t>(picture.width);
        const uint8_t *row = buffer.data() + (rows - 1 - y) * stride;  // bottom-up
        report.check(std::memcmp(row, expected, static_cast<size_t>(picture.width)) == 0,
                     "pixels of row " + std::to_string(y));
    }
    report.check(TSFLclose_image(image) == ST_OK, "close_image");
}

uint32_t fail_on_purpose(MemHost &host, const Picture &picture, Failure failure) {
    TSFLIMAGE image = nullptr;
    switch (failure) {
        case Failure::BadHeader:
        case Failure::BadVersion: {
            Bytes stream = picture.stream;
            stream[failure == Failure::BadHeader ? 0 : 1] = failure == Failure::BadHeader ? 0 : 1;
            const OpenedStream s = host.open_stream(stream);
            return TSFLinit_image(s.source, &image, s.file, 0, 0, &MemHost::procs);
        }
        case Failure::Truncated: {
            const Bytes stream(picture.stream.begin(), picture.stream.begin() + kPcxHeaderSize + 5);
            const OpenedStream s = host.open_stream(stream);
            TSFLinit_image(s.source, &image, s.file, 0, 0, &MemHost::procs);
            std::vector<uint8_t> row(dib_row_bytes(picture.width));
            const uint32_t status =
                TSFLread_rows(image, row.data(), 1, static_cast<uint32_t>(row.size()), 0, nullptr);
            TSFLclose_image(image);
            return status;
        }
        case Failure::BadHandle:
            return TSFLimg_name(nullptr, nullptr);
        case Failure::OpenFails: {
            const OpenedStream s = host.open_stream(picture.stream);
            TSFLinit_image(s.source, &image, s.file, 0, 0, &MemHost::procs);
            TSFLclose_keep(image);
            host.fail_open(1, 0);
            const uint32_t status = TSFLopen(image);
            TSFLclose_image(image);
            return status;
        }
    }
    return 0;
}

void thread_body(size_t index, const FailureCase &failureCase, Barrier &barrier, Report &report) {
    const Picture picture = picture_for(index);
    for (int round = 0; round < kRounds; ++round) {
        const std::string where = " (round " + std::to_string(round) + ")";
        MemHost host;
        barrier.arrive_and_wait();
        decode_picture(host, picture, report);
        const uint32_t status = fail_on_purpose(host, picture, failureCase.failure);
        report.check(status == failureCase.status, "status " + std::to_string(status) + where);
        // Every thread has failed before any reads its error back.
        barrier.arrive_and_wait();
        const std::string text = last_error_text();
        report.check(text == failureCase.text, "last error \"" + text + "\"" + where);
        report.check(host.zero_handle_calls() == 0 && host.closed_handle_calls() == 0,
                     "bad handle calls" + where);
        report.check(host.open_count() == 0, "file left open" + where);
    }
}

TEST(Threads, EachThreadDecodesItsOwnImagesAndKeepsItsOwnLastError) {
    const size_t kThreadsPerFailure = 2;
    const size_t count = kThreadsPerFailure * (sizeof kFailures / sizeof kFailures[0]);
    Barrier barrier(count);
    std::vector<Report> reports(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        const FailureCase &failureCase = kFailures[i % (sizeof kFailures / sizeof kFailures[0])];
        threads.emplace_back(thread_body, i, std::cref(failureCase), std::ref(barrier),
                             std::ref(reports[i]));
    }
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < count; ++i) {
        for (const std::string &problem : reports[i].problems)
            ADD_FAILURE() << "thread " << i << ": " << problem;
    }
}

}  // namespace
