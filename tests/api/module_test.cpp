// The module frame: error strings and LastError, identity, verification and
// the option queries.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>

#include "support.h"

TEST(ErrorString, ThreadWithoutFailureGetsEmptyText) {
    std::string text = "unset";
    std::thread([&] { text = last_error_text(); }).join();
    EXPECT_EQ(text, "");
}

TEST(ErrorString, PrintStoresItsMessage) {
    EXPECT_EQ(TSFLprint(nullptr, nullptr), ST_NOTSUPPORTED);
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
}

TEST(ErrorString, CutToSizeMinusOne) {
    set_print_error();
    EXPECT_EQ(last_error_text(10), "Tessimar ");
    EXPECT_EQ(last_error_text(1), "");
}

TEST(ErrorString, SizeZeroWritesNothing) {
    set_print_error();
    char byte = 'x';
    EXPECT_EQ(TSFLerror_string(&byte, 0), ST_OK);
    EXPECT_EQ(byte, 'x');
}

TEST(ErrorString, ImageHandleFailureText) {
    EXPECT_EQ(TSFLimg_name(nullptr, nullptr), ST_BADHANDLE);
    EXPECT_EQ(last_error_text(), message_text(ERR_HANDLE));
}

TEST(ErrorString, EachThreadKeepsItsOwnLastError) {
    std::string a, b;
    std::thread ta([&] {
        TSFLimg_name(nullptr, nullptr);
        a = last_error_text();
    });
    std::thread tb([&] {
        set_print_error();
        b = last_error_text();
    });
    ta.join();
    tb.join();
    EXPECT_EQ(a, message_text(ERR_HANDLE));
    EXPECT_EQ(b, message_text(ERR_PRINT));
}

struct VerifyCase {
    std::array<uint8_t, 4> bytes;
    uint32_t expected;
};

class Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, RecognisesPcxAndDcx) {
    EXPECT_EQ(TSFLverify_img(GetParam().bytes.data()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(FirstBytes, Verify,
                         ::testing::Values(VerifyCase{{0x0A, 0x05, 0x01, 0x08}, 1},
                                           VerifyCase{{0x0A, 0x05, 0x00, 0x08}, 0},
                                           VerifyCase{{0xB1, 0x68, 0xDE, 0x3A}, 1},
                                           VerifyCase{{0x0B, 0x05, 0x01, 0x08}, 0},
                                           VerifyCase{{0x0A, 0x63, 0x01, 0x00}, 1},
                                           VerifyCase{{0xB1, 0x68, 0xDE, 0x3B}, 0}));

TEST(Identity, VersionText) { EXPECT_STREQ(TSFLget_ver(), "PCX/DCX File Reader V2.0"); }

TEST(Identity, FixedAnswersLeaveLastErrorAlone) {
    set_print_error();
    int data = 0;
    EXPECT_EQ(TSFLescape(nullptr, 7, &data), ST_NOESCAPE);
    EXPECT_EQ(TSFLrender(nullptr, &data), 0u);
    EXPECT_EQ(TSFLset_ext(42, "PCX"), ST_OK);
    EXPECT_EQ(TSFLset_ext(0, nullptr), ST_OK);
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
}

TEST(OptionNames, SizeProtocol) {
    set_print_error();
    uint32_t size = 0;
    EXPECT_EQ(TSFLOptionNames(0, nullptr, &size), ST_NOMEM);
    EXPECT_EQ(size, 10u);

    std::array<char, 64> buffer{};
    buffer.fill('#');
    for (uint32_t small : {0u, 9u}) {
        size = small;
        EXPECT_EQ(TSFLOptionNames(0, buffer.data(), &size), ST_NOMEM);
        EXPECT_EQ(size, 10u);
        EXPECT_EQ(buffer[0], '#');
    }
    size = 10;
    EXPECT_EQ(TSFLOptionNames(0, buffer.data(), &size), ST_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::memcmp(buffer.data(), "EXTENSION\0", 10), 0);
    EXPECT_EQ(buffer[10], '#');

    buffer.fill('#');
    size = 64;
    EXPECT_EQ(TSFLOptionNames(0, buffer.data(), &size), ST_OK);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(std::memcmp(buffer.data(), "EXTENSION\0#", 11), 0);
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
}

TEST(OptionValue, Extension) {
    uint8_t value[4] = {1, 1, 1, 1};
    uint32_t type = 0;
    uint32_t size = 4;
    EXPECT_EQ(TSFLOptionValue(0, "EXTENSION", value, &type, &size), ST_OK);
    EXPECT_EQ(std::memcmp(value, "PCX", 4), 0);
    EXPECT_EQ(type, 256u);
    EXPECT_EQ(size, 4u);
}

TEST(OptionValue, NullBufferGetsSizeAndLeavesType) {
    uint32_t type = 77;
    uint32_t size = 0;
    EXPECT_EQ(TSFLOptionValue(0, "EXTENSION", nullptr, &type, &size), ST_NOMEM);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, 77u);
    size = 3;
    uint8_t value[4] = {};
    EXPECT_EQ(TSFLOptionValue(0, "EXTENSION", value, &type, &size), ST_NOMEM);
    EXPECT_EQ(size, 4u);
}

TEST(OptionValue, OtherNamesAreNotSupportedAndWriteNothing) {
    set_print_error();
    for (const char *name : {"extension", "EXTENSIONS", "EXT", "", "PCX"}) {
        uint8_t value[4] = {9, 9, 9, 9};
        uint32_t type = 5;
        uint32_t size = 4;
        EXPECT_EQ(TSFLOptionValue(0, name, value, &type, &size), ST_NOTSUPPORTED) << name;
        EXPECT_EQ(value[0], 9);
        EXPECT_EQ(type, 5u);
        EXPECT_EQ(size, 4u);
        size = 0;
        EXPECT_EQ(TSFLOptionValue(0, name, nullptr, &type, &size), ST_NOTSUPPORTED);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
}

TEST(OptionValue, NameComparisonStopsAtFirstDifference) {
    // "EXT" followed by a differing byte at the end of readable memory.
    GuardedBuffer name(4);
    std::memcpy(name.data(), "EXTX", 4);
    uint32_t size = 0;
    EXPECT_EQ(
        TSFLOptionValue(0, reinterpret_cast<const char *>(name.data()), nullptr, nullptr, &size),
        ST_NOTSUPPORTED);
}

TEST(OptionBuffers, NotWritableOverStatedSize) {
    set_print_error();
    GuardedBuffer buffer(10);
    uint32_t size = 64;
    EXPECT_EQ(TSFLOptionNames(0, reinterpret_cast<char *>(buffer.data()), &size), ST_BADPTR);
    EXPECT_EQ(size, 64u);
    uint32_t type = 0;
    EXPECT_EQ(TSFLOptionValue(0, "EXTENSION", buffer.data(), &type, &size), ST_BADPTR);
    EXPECT_EQ(type, 0u);
    size = 10;
    EXPECT_EQ(TSFLOptionNames(0, reinterpret_cast<char *>(buffer.data()), &size), ST_OK);
    EXPECT_EQ(last_error_text(), message_text(ERR_PRINT));
}

TEST(OptionBuffers, NullSizeOrTypeDoesNotFault) {
    char names[16] = {};
    EXPECT_EQ(TSFLOptionNames(0, nullptr, nullptr), ST_NOMEM);
    EXPECT_EQ(TSFLOptionNames(0, names, nullptr), ST_NOMEM);
    uint8_t value[4] = {};
    uint32_t size = 4;
    EXPECT_EQ(TSFLOptionValue(0, "EXTENSION", nullptr, nullptr, nullptr), ST_NOMEM);
    EXPECT_EQ(TSFLOptionValue(0, "EXTENSION", value, nullptr, nullptr), ST_NOMEM);
    EXPECT_EQ(TSFLOptionValue(0, "EXTENSION", value, nullptr, &size), ST_OK);
    EXPECT_EQ(TSFLOptionValue(0, nullptr, value, nullptr, &size), ST_NOTSUPPORTED);
}
