// The real tspcx.dll as a host loads it: LoadLibraryA from the program's
// folder, entry points fetched by ordinal, the string table read with
// LoadStringA, the version resource, and the per-thread LastError slot seen
// through entry points reached by ordinal.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/barrier.h"
#include "support/messages.h"
#include "tsfl.h"

using testhost::Barrier;
using testhost::kMessages;
using testhost::Message;
using testhost::message_text;

namespace {

// The module loaded by name, as a host does; released again at the end.
class LoadedFilter : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA("tspcx.dll");
        ASSERT_NE(module_, nullptr) << "LoadLibraryA failed: " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    FARPROC by_ordinal(uint16_t ordinal) const {
        return GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
    }

    // An entry point fetched by ordinal, typed like its declaration in tsfl.h.
    template <typename Function>
    Function entry(uint16_t ordinal) const {
        return reinterpret_cast<Function>(reinterpret_cast<void *>(by_ordinal(ordinal)));
    }

    std::string module_path() const {
        std::array<char, MAX_PATH> path{};
        GetModuleFileNameA(module_, path.data(), MAX_PATH);
        return path.data();
    }

    HMODULE module_ = nullptr;
};

std::string folder_of(const std::string &path) { return path.substr(0, path.find_last_of("\\/")); }

struct Export {
    uint16_t ordinal;
    const char *name;
};

constexpr Export kExports[] = {
#define TSFL_EXPORT(name, ordinal, result, parameters) {ordinal, #name},
    TSFL_ENTRY_POINTS(TSFL_EXPORT)
#undef TSFL_EXPORT
};
static_assert(sizeof kExports / sizeof kExports[0] == TSFL_ENTRY_POINT_COUNT,
              "one per entry point");

std::string version_text(DWORD high, DWORD low) {
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
           std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

}  // namespace

TEST_F(LoadedFilter, LoadedFromTheProgramsFolder) {
    std::array<char, MAX_PATH> program{};
    GetModuleFileNameA(nullptr, program.data(), MAX_PATH);
    EXPECT_EQ(folder_of(module_path()), folder_of(program.data()));
}

TEST_F(LoadedFilter, EveryEntryPointByOrdinalIsTheOneByName) {
    for (const Export &e : kExports) {
        const FARPROC byOrdinal = by_ordinal(e.ordinal);
        EXPECT_NE(byOrdinal, nullptr) << e.ordinal << " " << e.name;
        EXPECT_EQ(byOrdinal, GetProcAddress(module_, e.name)) << e.ordinal << " " << e.name;
    }
}

TEST_F(LoadedFilter, UnassignedOrdinalsFindNothing) {
    for (uint16_t ordinal = 1; ordinal <= 64; ++ordinal) {
        const bool assigned = std::any_of(std::begin(kExports), std::end(kExports),
                                          [&](const Export &e) { return e.ordinal == ordinal; });
        if (!assigned) EXPECT_EQ(by_ordinal(ordinal), nullptr) << ordinal;
    }
}

TEST_F(LoadedFilter, StringTableHoldsEveryMessage) {
    for (const Message &m : kMessages) {
        std::array<char, 256> buffer{};
        const int length =
            LoadStringA(module_, m.id, buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(length, static_cast<int>(std::strlen(m.text))) << m.id;
        EXPECT_STREQ(buffer.data(), m.text) << m.id;
    }
}

TEST_F(LoadedFilter, StringTableIsEnglishUnitedStates) {
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    // Strings are stored in blocks of 16: IDs 1-8 in block 1, 1000 in block 63.
    constexpr std::array<WORD, 2> kBlocks = {1, 63};
    for (WORD block : kBlocks) {
        EXPECT_NE(FindResourceExA(module_, RT_STRING, MAKEINTRESOURCEA(block), english), nullptr)
            << block;
    }
}

TEST_F(LoadedFilter, IdsWithoutTextLoadNothing) {
    for (UINT id : {0u, 9u, 999u, 1001u}) {
        std::array<char, 64> buffer{};
        EXPECT_EQ(LoadStringA(module_, id, buffer.data(), static_cast<int>(buffer.size())), 0)
            << id;
    }
}

TEST_F(LoadedFilter, VersionResourceReads860) {
    const std::string path = module_path();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&info), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(version_text(info->dwFileVersionMS, info->dwFileVersionLS), "8.60.0.0");
    EXPECT_EQ(version_text(info->dwProductVersionMS, info->dwProductVersionLS), "8.60.0.0");
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
}

// The strings Explorer's Details tab shows; the maker and the copyright as
// LICENSE states them.
TEST_F(LoadedFilter, VersionResourceNamesTheMakerAndTheProduct) {
    const std::string path = module_path();
    DWORD ignored = 0;
    std::vector<uint8_t> data(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()));
    const struct {
        const char *name;
        const char *text;
    } kStrings[] = {
        {"CompanyName", "the tspcx developers"},
        {"LegalCopyright", "Copyright (c) 2026 the tspcx developers"},
        {"ProductName", "Tessimar imaging toolkit"},
        {"FileDescription", "PCX/DCX import filter"},
        {"OriginalFilename", "tspcx.dll"},
    };
    for (const auto &want : kStrings) {
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + want.name;
        char *text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(
            VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void **>(&text), &length))
            << want.name;
        EXPECT_STREQ(text, want.text) << want.name;
    }
}

// LastError through the entry points a host reaches by ordinal.
class LastErrorByOrdinal : public LoadedFilter {
protected:
    std::string error_text() const {
        std::string buffer(256, '\x7f');
        EXPECT_EQ(errorString(&buffer[0], 256), ST_OK);
        return buffer.c_str();
    }

    PFN_TSFLerror_string errorString = nullptr;
    PFN_TSFLprint print = nullptr;
    PFN_TSFLimg_name imageName = nullptr;

    void SetUp() override {
        LoadedFilter::SetUp();
        errorString = entry<PFN_TSFLerror_string>(ORD_TSFLerror_string);
        print = entry<PFN_TSFLprint>(ORD_TSFLprint);
        imageName = entry<PFN_TSFLimg_name>(ORD_TSFLimg_name);
        ASSERT_TRUE(errorString != nullptr && print != nullptr && imageName != nullptr);
    }
};

TEST_F(LastErrorByOrdinal, NewThreadStartsAtZeroAfterAnotherThreadFailed) {
    EXPECT_EQ(print(nullptr, nullptr), ST_NOTSUPPORTED);
    std::string seen = "unset";
    std::thread([&] { seen = error_text(); }).join();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(error_text(), message_text(ERR_PRINT));
}

TEST_F(LastErrorByOrdinal, ThreadsFailingTogetherKeepTheirOwnMessages) {
    Barrier bothFailed(2);
    std::string handleText, printText;
    uint32_t handleStatus = 0, printStatus = 0;
    std::thread handleThread([&] {
        handleStatus = imageName(nullptr, nullptr);
        bothFailed.arrive_and_wait();
        handleText = error_text();
    });
    std::thread printThread([&] {
        printStatus = print(nullptr, nullptr);
        bothFailed.arrive_and_wait();
        printText = error_text();
    });
    handleThread.join();
    printThread.join();
    EXPECT_EQ(handleStatus, ST_BADHANDLE);
    EXPECT_EQ(printStatus, ST_NOTSUPPORTED);
    EXPECT_EQ(handleText, message_text(ERR_HANDLE));
    EXPECT_EQ(printText, message_text(ERR_PRINT));
}
