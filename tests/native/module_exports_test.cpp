// The native library as a host loads it: dlopen from the program's folder,
// every entry point of tsfl.h found by name through its PFN_ type, the five
// block functions of tsfl_global.h and nothing else of the platform layer,
// and a DIB header block released through those functions.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/fixture.h"
#include "support/memhost.h"
#include "tsfl.h"
#include "tsfl_global.h"

using namespace testhost;

namespace {

std::string program_folder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    const std::string program(path, static_cast<size_t>(length));
    return program.substr(0, program.find_last_of('/'));
}

template <typename Function>
Function as_function(void *symbol) {
    Function function;
    static_assert(sizeof function == sizeof symbol, "function and data pointers differ");
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// Loaded once and kept for the process's life, as hosts do: the library's
// block table lives until the process ends, so an unload would leave it
// unreachable for the leak checker.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = program_folder() + "/libtspcx.so.1";
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
    }
    template <typename Function>
    Function entry(const char *name) const {
        return as_function<Function>(dlsym(module_, name));
    }

    void *module_ = nullptr;
};

}  // namespace

TEST_F(LoadedLibrary, ExportsEveryEntryPointAndTheBlockFunctionsOnly) {
    size_t found = 0;
#define TSFL_FIND(name, ordinal, result, parameters)                          \
    EXPECT_NE(entry<PFN_##name>(#name), nullptr) << #name << " @" << ordinal; \
    ++found;
    TSFL_ENTRY_POINTS(TSFL_FIND)
#undef TSFL_FIND
    EXPECT_EQ(found, static_cast<size_t>(TSFL_ENTRY_POINT_COUNT));

    for (const char *name :
         {"GlobalAlloc", "GlobalLock", "GlobalUnlock", "GlobalHandle", "GlobalFree"}) {
        EXPECT_NE(dlsym(module_, name), nullptr) << name;
    }
    for (const char *name : {"GlobalReAlloc", "GlobalSize", "TlsAlloc", "TlsSetValue",
                             "LoadStringA", "IsBadWritePtr", "DllMain", "platform_live_blocks"}) {
        EXPECT_EQ(dlsym(module_, name), nullptr) << name;
    }
}

TEST_F(LoadedLibrary, DibHeaderBlockIsReleasedThroughItsHandle) {
    const auto initImage = entry<PFN_TSFLinit_image>("TSFLinit_image");
    const auto buildDibHead = entry<PFN_TSFLbuildDIBhead>("TSFLbuildDIBhead");
    const auto closeImage = entry<PFN_TSFLclose_image>("TSFLclose_image");
    const auto globalHandle = entry<decltype(&GlobalHandle)>("GlobalHandle");
    const auto globalUnlock = entry<decltype(&GlobalUnlock)>("GlobalUnlock");
    const auto globalFree = entry<decltype(&GlobalFree)>("GlobalFree");
    const auto globalLock = entry<decltype(&GlobalLock)>("GlobalLock");
    ASSERT_TRUE(initImage && buildDibHead && closeImage && globalHandle && globalUnlock &&
                globalFree && globalLock);

    MemHost host;
    const OpenedStream s = host.open_stream(page_bytes(page_1bit(8, 2, Bytes(16, 1))));
    TSFLIMAGE image = nullptr;
    ASSERT_EQ(initImage(s.source, &image, s.file, 0, 0, &MemHost::procs), ST_OK);
    IMAGEDESC desc{};
    ASSERT_EQ(buildDibHead(image, &desc), ST_OK);
    ASSERT_NE(desc.dibHeader, nullptr);

    // The address is no handle: freeing it frees nothing and says so.
    EXPECT_EQ(globalFree(reinterpret_cast<TSFLGLOBAL>(desc.dibHeader)),
              reinterpret_cast<TSFLGLOBAL>(desc.dibHeader));
    const TSFLGLOBAL block = globalHandle(desc.dibHeader);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(globalUnlock(block), 0);  // handed over with one lock
    EXPECT_EQ(globalFree(block), nullptr);
    EXPECT_EQ(globalLock(block), nullptr);
    EXPECT_EQ(closeImage(image), ST_OK);
}
