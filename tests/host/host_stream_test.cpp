// The host layer's streams as the filter calls them (the IOPROCS tables of
// host_c.h and input_file.h): a stream over bytes in memory answers every
// call exactly as a stream over a file with the same bytes, including reads
// and seeks past the end and before the start, the reopening of a kept image,
// and the page header the filter read last. The cases every kind of stream
// shares run as one table over both kinds (StreamKinds).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_c.h"
#include "input_file.h"

namespace {

std::vector<uint8_t> some_bytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

std::string temporary_file(const std::vector<uint8_t> &bytes, const char *name) {
    const char *folder = std::getenv("TSPCX_TEST_TEMP");
    std::string path = std::string(folder ? folder : ".") + "/" + name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}

// One call on a stream and what it answered.
enum class Op { Getc, Read, Seek, Position };
struct Step {
    Op op;
    int32_t offset;  // Seek: the offset; Read: the count
    int32_t origin;
};

// Runs the steps and records every answer (and the bytes read).
std::vector<int64_t> run(const IOPROCS *io, TSFLFILE file, const std::vector<Step> &steps) {
    std::vector<int64_t> answers;
    std::vector<uint8_t> buffer;
    for (const Step &step : steps) {
        switch (step.op) {
            case Op::Getc:
                answers.push_back(io->getc(file));
                break;
            case Op::Read: {
                buffer.assign(static_cast<size_t>(step.offset), 0xEE);
                uint32_t got = io->read(file, buffer.data(), static_cast<uint32_t>(step.offset));
                answers.push_back(got);
                for (uint32_t i = 0; i < got; ++i) answers.push_back(buffer[i]);
                break;
            }
            case Op::Seek:
                answers.push_back(io->seek(file, step.offset, step.origin));
                break;
            case Op::Position:
                answers.push_back(io->seek(file, 0, TSFL_SEEK_CUR));
                break;
        }
    }
    return answers;
}

const std::vector<Step> kSteps = {
    {Op::Getc, 0, 0},
    {Op::Read, 128, 0},
    {Op::Position, 0, 0},
    {Op::Seek, 5000, TSFL_SEEK_SET},
    {Op::Getc, 0, 0},
    {Op::Seek, -10, TSFL_SEEK_CUR},
    {Op::Read, 20, 0},
    {Op::Seek, -3, TSFL_SEEK_END},
    {Op::Read, 10, 0},  // 3 of 10
    {Op::Getc, 0, 0},   // the end: -1
    {Op::Seek, 100, TSFL_SEEK_END},
    {Op::Getc, 0, 0},               // past the end: -1
    {Op::Read, 4, 0},               // 0 bytes
    {Op::Seek, -1, TSFL_SEEK_SET},  // 0xFFFFFFFF from the start: a position far past the end
    {Op::Getc, 0, 0},
    {Op::Seek, 0, TSFL_SEEK_SET},
    {Op::Seek, -1, TSFL_SEEK_CUR},  // before the start: fails
    {Op::Getc, 0, 0},
    {Op::Read, 3000, 0},
    {Op::Position, 0, 0},
};

// ------------------------------------------- the cases every kind shares

enum class Kind { File, Memory };

// A stream of the test's kind over some bytes: a file of the test's own
// (named after it, so that cases running side by side keep apart) or the
// bytes in memory, its table, and the `source` its table reopens it from.
class StreamKinds : public ::testing::TestWithParam<Kind> {
protected:
    void store(const std::vector<uint8_t> &bytes) {
        bytes_ = bytes;
        memory_ = MemorySource{bytes_.data(), bytes_.size()};
        if (GetParam() == Kind::File) {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char &c : name) {
                if (c == '/') c = '-';
            }
            path_ = temporary_file(bytes_, (name + ".bin").c_str());
        }
    }
    InputFile *open() const {
        return GetParam() == Kind::File ? input_open(path_.c_str())
                                        : input_open_memory(bytes_.data(), bytes_.size());
    }
    const IOPROCS *procs() const {
        return GetParam() == Kind::File ? input_procs() : input_memory_procs();
    }
    uintptr_t source() const {
        return GetParam() == Kind::File ? reinterpret_cast<uintptr_t>(path_.c_str())
                                        : reinterpret_cast<uintptr_t>(&memory_);
    }
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
    }

    std::vector<uint8_t> bytes_;

private:
    std::string path_;
    MemorySource memory_{};
};

TEST_P(StreamKinds, DeliversTheBytesAndSeeksWithin) {
    store(some_bytes(300));
    const std::vector<uint8_t> &bytes = bytes_;
    InputFile *input = open();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input_getc(input), bytes[0]);
    uint8_t part[10];
    EXPECT_EQ(input_read(input, part, 10), 10u);
    EXPECT_EQ(0, std::memcmp(part, bytes.data() + 1, 10));
    EXPECT_EQ(input_seek(input, 290, TSFL_SEEK_SET), 290u);
    EXPECT_EQ(input_read(input, part, 10), 10u);
    EXPECT_EQ(input_getc(input), -1);
    EXPECT_EQ(input_seek(input, -5, TSFL_SEEK_END), 295u);
    EXPECT_EQ(input_getc(input), bytes[295]);
    EXPECT_EQ(input_seek(input, -100, TSFL_SEEK_CUR), 196u);
    EXPECT_EQ(input_getc(input), bytes[196]);
    EXPECT_EQ(input_seek(input, -1, TSFL_SEEK_CUR), 196u);
    input_close(input);
}

TEST_P(StreamKinds, EndsAtItsSizeWhereverItIsPlaced) {
    store(some_bytes(50));
    const std::vector<uint8_t> &bytes = bytes_;
    InputFile *input = open();
    ASSERT_NE(input, nullptr);
    uint8_t part[64];
    // A read across the end delivers what there is.
    EXPECT_EQ(input_seek(input, 40, TSFL_SEEK_SET), 40u);
    EXPECT_EQ(input_read(input, part, 64), 10u);
    // Past the end: a position, but nothing to read; back inside reads again.
    EXPECT_EQ(input_seek(input, 1000, TSFL_SEEK_SET), 1000u);
    EXPECT_EQ(input_getc(input), -1);
    EXPECT_EQ(input_read(input, part, 4), 0u);
    EXPECT_EQ(input_seek(input, 3, TSFL_SEEK_SET), 3u);
    EXPECT_EQ(input_getc(input), bytes[3]);
    // Before the start: refused, the position kept.
    EXPECT_EQ(input_seek(input, -10, TSFL_SEEK_CUR), UINT64_MAX);
    EXPECT_EQ(input_position(input), 4u);
    input_close(input);
}

// The table's open (TSFLopen of a kept image) makes a new stream over the
// same bytes, independent of the first.
TEST_P(StreamKinds, ProceduresSeekReadAndReopen) {
    store(some_bytes(300));
    const std::vector<uint8_t> &bytes = bytes_;
    const IOPROCS *io = procs();
    TSFLFILE file = 0;
    ASSERT_EQ(io->open(source(), 0, &file), 1);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(io->seek(file, 299, TSFL_SEEK_SET), 299u);
    EXPECT_EQ(io->getc(file), bytes[299]);
    EXPECT_EQ(io->seek(file, 150, TSFL_SEEK_SET), 150u);
    EXPECT_EQ(io->getc(file), bytes[150]);
    EXPECT_EQ(io->seek(file, -500, TSFL_SEEK_CUR), TSFL_SEEK_FAILED);
    uint8_t part[8];
    EXPECT_EQ(io->seek(file, 0, TSFL_SEEK_SET), 0u);
    EXPECT_EQ(io->read(file, part, 8), 8u);
    EXPECT_EQ(0, std::memcmp(part, bytes.data(), 8));
    TSFLFILE second = 0;
    ASSERT_EQ(io->open(source(), 0, &second), 1);
    EXPECT_EQ(io->getc(second), bytes[0]);
    EXPECT_EQ(io->getc(file), bytes[8]);
    io->close(second);
    io->close(file);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamKinds, ::testing::Values(Kind::File, Kind::Memory),
                         [](const ::testing::TestParamInfo<Kind> &kind) {
                             return std::string(kind.param == Kind::File ? "file" : "memory");
                         });

TEST(HostStreams, MemoryAnswersAsAFileDoes) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{6000}, size_t{3u << 20}}) {
        std::vector<uint8_t> bytes = some_bytes(size);
        std::string path = temporary_file(bytes, "stream.bin");
        TSFLFILE file = tspcx_host_open_file(path.c_str());
        TSFLFILE memory = tspcx_host_open_memory(bytes.data(), bytes.size());
        ASSERT_NE(file, 0u);
        ASSERT_NE(memory, 0u);
        std::vector<int64_t> fromFile = run(tspcx_host_file_procs(), file, kSteps);
        std::vector<int64_t> fromMemory = run(tspcx_host_memory_procs(), memory, kSteps);
        EXPECT_EQ(fromMemory, fromFile) << size << " bytes";
        if (size == 6000) {
            EXPECT_EQ(fromMemory[0], bytes[0]);
            EXPECT_EQ(fromMemory[1], 128);  // the read's count
        }
        tspcx_host_close(file);
        tspcx_host_close(memory);
        std::remove(path.c_str());
    }
}

TEST(HostStreams, EveryByteByGetc) {
    std::vector<uint8_t> bytes = some_bytes(70000);
    TSFLFILE memory = tspcx_host_open_memory(bytes.data(), bytes.size());
    const IOPROCS *io = tspcx_host_memory_procs();
    for (uint8_t expected : bytes) ASSERT_EQ(io->getc(memory), expected);
    EXPECT_LT(io->getc(memory), 0);
    EXPECT_EQ(io->seek(memory, 0, TSFL_SEEK_SET), 0u);
    EXPECT_EQ(io->getc(memory), bytes[0]);
    tspcx_host_close(memory);
}

TEST(HostStreams, FileTableReopensByName) {
    std::vector<uint8_t> bytes = some_bytes(300);
    std::string path = temporary_file(bytes, "reopen.bin");
    const IOPROCS *io = tspcx_host_file_procs();
    TSFLFILE reopened = 0;
    ASSERT_EQ(io->open(reinterpret_cast<uintptr_t>(path.c_str()), 0, &reopened), 1);
    EXPECT_EQ(io->getc(reopened), bytes[0]);
    io->close(reopened);
    std::remove(path.c_str());
    EXPECT_EQ(io->open(reinterpret_cast<uintptr_t>(path.c_str()), 0, &reopened), 0);
    EXPECT_EQ(tspcx_host_open_file(path.c_str()), 0u);
    EXPECT_EQ(tspcx_host_open_file(nullptr), 0u);
}

TEST(HostStreams, LastHeaderTheFilterRead) {
    std::vector<uint8_t> bytes = some_bytes(1000);
    TSFLFILE memory = tspcx_host_open_memory(bytes.data(), bytes.size());
    const IOPROCS *io = tspcx_host_memory_procs();
    uint8_t header[128] = {};
    uint64_t position = 99;
    EXPECT_EQ(tspcx_host_last_header(memory, header, &position), 0);  // none read yet
    EXPECT_EQ(position, 99u);
    uint8_t buffer[128];
    io->seek(memory, 300, TSFL_SEEK_SET);
    ASSERT_EQ(io->read(memory, buffer, 128), 128u);
    io->read(memory, buffer, 20);  // other reads leave it
    ASSERT_EQ(tspcx_host_last_header(memory, header, &position), 1);
    EXPECT_EQ(position, 300u);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 128),
              std::vector<uint8_t>(bytes.begin() + 300, bytes.begin() + 428));
    io->seek(memory, 950, TSFL_SEEK_SET);
    io->read(memory, buffer, 128);  // a short header read: none whole
    EXPECT_EQ(tspcx_host_last_header(memory, header, &position), 0);
    EXPECT_EQ(tspcx_host_last_header(0, header, &position), 0);
    tspcx_host_close(memory);
}

}  // namespace
