// tspcxwic.dll in the real WIC, through IWICImagingFactory only: the
// registry facts WIC reads, every sample and generated page against
// pcxconv's BMP of it (whole frames, rectangles, wide strides, conversion to
// 32bppBGRA, palettes, resolution), damaged files, bad arguments and
// decoders used on several threads at once. The driver (wic_test.py)
// registers the module with regsvr32 in a Wine prefix of the test's own,
// writes the pages and the BMPs, and names them in a manifest.
//
//   wic_tests [gtest options]        the suites; TSPCX_WIC_MANIFEST names the manifest
//   wic_tests --write-layouts DIR    writes the generated pages into DIR
//   wic_tests --corpus FILE...       decodes every input: a failure code or pixels
//   wic_tests --time FILE FRAME RUNS  seconds of decoding a frame through WIC (the benchmark)
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "identity.h"
#include "tsfl.h"
#include "wic_support.h"

using testhost::Bytes;

namespace {

// ---------------------------------------------------------------- helpers

IWICImagingFactory *factory() {
    static IWICImagingFactory *made = [] {
        IWICImagingFactory *f = nullptr;
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void **>(&f));
        return f;
    }();
    return made;
}

Bytes read_file(const std::string &path) {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream out(widen(path).c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The thread's COM error description, as the decoder set it.
std::string error_text() {
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "";
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::string result = text != nullptr ? narrow(text) : "";
    SysFreeString(text);
    info->Release();
    return result;
}

// The module's own answer: no live object or filter image is left.
bool module_idle() {
    HMODULE module = GetModuleHandleW(L"tspcxwic.dll");
    if (module == nullptr) return true;
    auto can_unload = reinterpret_cast<HRESULT(WINAPI *)()>(
        reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
    return can_unload != nullptr && can_unload() == S_OK;
}

// A stream over bytes in memory, from the factory.
HRESULT memory_stream(const Bytes &bytes, IWICStream **stream) {
    HRESULT hr = factory()->CreateStream(stream);
    if (FAILED(hr)) return hr;
    return (*stream)->InitializeFromMemory(const_cast<BYTE *>(bytes.data()),
                                           static_cast<DWORD>(bytes.size()));
}

// A BMP file as pcxconv writes it.
struct Bmp {
    int32_t width = 0, height = 0;
    uint16_t bitCount = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t colours = 0;
    std::vector<uint32_t> palette;  // 0xAARRGGBB
    uint32_t stride = 0;
    Bytes pixels;  // bottom-up, as in the file
    // Row y counted from the top.
    const uint8_t *row(int32_t y) const {
        return pixels.data() + static_cast<size_t>(height - 1 - y) * stride;
    }
};

bool read_bmp(const std::string &path, Bmp *bmp) {
    Bytes file = read_file(path);
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
    const uint8_t *info = file.data() + 14;
    bmp->width = static_cast<int32_t>(read_le32(info + 4));
    bmp->height = static_cast<int32_t>(read_le32(info + 8));
    bmp->bitCount = read_le16(info + 14);
    bmp->xPelsPerMeter = static_cast<int32_t>(read_le32(info + 24));
    bmp->yPelsPerMeter = static_cast<int32_t>(read_le32(info + 28));
    bmp->colours = read_le32(info + 32);
    for (uint32_t i = 0; i < bmp->colours; ++i) {
        const uint8_t *q = info + 40 + 4 * i;
        bmp->palette.push_back(0xFF000000u | q[2] << 16 | q[1] << 8 | q[0]);
    }
    bmp->stride = (static_cast<uint32_t>(bmp->width) * bmp->bitCount + 31) / 32 * 4;
    uint32_t start = read_le32(file.data() + 10);
    bmp->pixels.assign(file.begin() + start, file.end());
    return bmp->pixels.size() >= static_cast<size_t>(bmp->stride) * bmp->height;
}

// Pixel x of a row of `bits`-bit pixels, as an integer (24 bits: BGR).
uint32_t pixel_at(const uint8_t *row, uint32_t bits, int32_t x) {
    switch (bits) {
        case 1:
            return row[x / 8] >> (7 - x % 8) & 1;
        case 4:
            return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
        case 8:
            return row[x];
        default:
            return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    }
}

// The BGRA value of a BMP pixel.
uint32_t bgra_at(const Bmp &bmp, int32_t x, int32_t y) {
    uint32_t value = pixel_at(bmp.row(y), bmp.bitCount, x);
    if (bmp.bitCount == 24) return 0xFF000000u | value;
    return value < bmp.palette.size() ? bmp.palette[value] : 0xFF000000u;
}

const GUID &format_for(uint16_t bitCount) {
    switch (bitCount) {
        case 1:
            return GUID_WICPixelFormat1bppIndexed;
        case 4:
            return GUID_WICPixelFormat4bppIndexed;
        case 8:
            return GUID_WICPixelFormat8bppIndexed;
        default:
            return GUID_WICPixelFormat24bppBGR;
    }
}

// Compares `rect` of a frame's CopyPixels output (`stride` bytes a row)
// with the BMP, pixel by pixel.
::testing::AssertionResult same_pixels(const Bmp &bmp, const WICRect &rect, const Bytes &got,
                                       uint32_t stride) {
    for (int32_t y = 0; y < rect.Height; ++y) {
        const uint8_t *row = got.data() + static_cast<size_t>(stride) * y;
        for (int32_t x = 0; x < rect.Width; ++x) {
            uint32_t want = pixel_at(bmp.row(rect.Y + y), bmp.bitCount, rect.X + x);
            uint32_t have = pixel_at(row, bmp.bitCount, x);
            if (want != have) {
                return ::testing::AssertionFailure()
                       << "pixel (" << rect.X + x << ", " << rect.Y + y << "): " << have
                       << ", pcxconv has " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- the manifest

struct Case {
    std::string input;
    std::vector<std::string> bmps;  // one per page
};

std::vector<Case> manifest() {
    std::vector<Case> cases;
    const char *path = std::getenv("TSPCX_WIC_MANIFEST");
    if (path == nullptr) return cases;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream fields(line);
        Case c;
        std::getline(fields, c.input, '|');
        std::string bmp;
        while (std::getline(fields, bmp, '|')) c.bmps.push_back(bmp);
        cases.push_back(c);
    }
    return cases;
}

class WicTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(factory(), nullptr) << "no WIC imaging factory"; }
    void TearDown() override { EXPECT_TRUE(module_idle()) << "objects or filter images left"; }
};

// ---------------------------------------------------------------- registry facts

std::wstring info_text(IWICBitmapDecoderInfo *info,
                       HRESULT (STDMETHODCALLTYPE IWICBitmapDecoderInfo::*get)(UINT, WCHAR *,
                                                                               UINT *)) {
    UINT length = 0;
    if (FAILED((info->*get)(0, nullptr, &length)) || length == 0) return L"";
    std::wstring text(length, L'\0');
    (info->*get)(length, &text[0], &length);
    text.resize(length > 0 ? length - 1 : 0);
    return text;
}

TEST_F(WicTest, ComponentInfoHasTheRegistryFacts) {
    Com<IWICComponentInfo> component;
    ASSERT_EQ(factory()->CreateComponentInfo(kDecoderClsid, component.out()), S_OK);
    Com<IWICBitmapDecoderInfo> info;
    ASSERT_EQ(component->QueryInterface(IID_IWICBitmapDecoderInfo, info.out_void()), S_OK);
    WICComponentType type;
    ASSERT_EQ(info->GetComponentType(&type), S_OK);
    EXPECT_EQ(type, WICDecoder);
    CLSID clsid;
    ASSERT_EQ(info->GetCLSID(&clsid), S_OK);
    EXPECT_TRUE(clsid == kDecoderClsid);
    GUID container, vendor;
    ASSERT_EQ(info->GetContainerFormat(&container), S_OK);
    EXPECT_TRUE(container == kContainerFormat);
    ASSERT_EQ(info->GetVendorGUID(&vendor), S_OK);
    EXPECT_TRUE(vendor == kVendor);
    EXPECT_EQ(info_text(info.get(), &IWICBitmapDecoderInfo::GetFriendlyName),
              L"Tessimar PCX/DCX Decoder");
    EXPECT_EQ(info_text(info.get(), &IWICBitmapDecoderInfo::GetAuthor), L"Tessimar");
    EXPECT_EQ(info_text(info.get(), &IWICBitmapDecoderInfo::GetVersion), widen(TSPCX_VERSION_TEXT));
    EXPECT_EQ(info_text(info.get(), &IWICBitmapDecoderInfo::GetFileExtensions), L".pcx,.dcx");
    EXPECT_EQ(info_text(info.get(), &IWICBitmapDecoderInfo::GetMimeTypes),
              L"image/vnd.zbrush.pcx,image/x-pcx,image/x-dcx");

    GUID formats[8];
    UINT count = 0;
    ASSERT_EQ(info->GetPixelFormats(8, formats, &count), S_OK);
    ASSERT_EQ(count, 4u);
    const GUID *expected[] = {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat4bppIndexed,
                              &GUID_WICPixelFormat8bppIndexed, &GUID_WICPixelFormat24bppBGR};
    for (const GUID *want : expected) {
        EXPECT_TRUE(
            std::any_of(formats, formats + count, [&](const GUID &g) { return g == *want; }));
    }

    UINT patternCount = 0, bytes = 0;
    ASSERT_EQ(info->GetPatterns(0, nullptr, &patternCount, &bytes), S_OK);
    ASSERT_EQ(patternCount, 6u);
    std::vector<BYTE> storage(bytes);
    auto *patterns = reinterpret_cast<WICBitmapPattern *>(storage.data());
    ASSERT_EQ(info->GetPatterns(bytes, patterns, &patternCount, &bytes), S_OK);
    const std::vector<Bytes> want = {{0x0A, 0, 1}, {0x0A, 2, 1}, {0x0A, 3, 1},
                                     {0x0A, 4, 1}, {0x0A, 5, 1}, {0xB1, 0x68, 0xDE, 0x3A}};
    for (UINT i = 0; i < patternCount; ++i) {
        const WICBitmapPattern &p = patterns[i];
        EXPECT_EQ(p.Position.QuadPart, 0u);
        EXPECT_FALSE(p.EndOfStream);
        Bytes got(p.Pattern, p.Pattern + p.Length);
        EXPECT_EQ(got, want[i]) << "pattern " << i;
        EXPECT_TRUE(std::all_of(p.Mask, p.Mask + p.Length, [](BYTE b) { return b == 0xFF; }));
    }
}

TEST_F(WicTest, EnumeratedAmongTheDecoders) {
    Com<IEnumUnknown> decoders;
    ASSERT_EQ(factory()->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault,
                                                   decoders.out()),
              S_OK);
    bool found = false;
    IUnknown *item = nullptr;
    ULONG fetched = 0;
    while (decoders->Next(1, &item, &fetched) == S_OK && fetched == 1) {
        Com<IWICBitmapDecoderInfo> info;
        if (SUCCEEDED(item->QueryInterface(IID_IWICBitmapDecoderInfo, info.out_void()))) {
            CLSID clsid;
            // (Wine's MatchesMimeType is not implemented: E_NOTIMPL.)
            if (SUCCEEDED(info->GetCLSID(&clsid)) && clsid == kDecoderClsid) found = true;
        }
        item->Release();
    }
    EXPECT_TRUE(found);
}

std::wstring registry_text(HKEY root, const std::wstring &key, const wchar_t *name) {
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return L"(missing)";
    }
    return value;
}

std::wstring guid_text(const GUID &guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

TEST_F(WicTest, ServerAndExplorerKeys) {
    std::wstring server = L"CLSID\\" + guid_text(kDecoderClsid) + L"\\InprocServer32";
    EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT, server, L"ThreadingModel"), L"Both");
    std::wstring path = registry_text(HKEY_CLASSES_ROOT, server, nullptr);
    EXPECT_EQ(path.substr(path.size() - 13), L"\\tspcxwic.dll") << narrow(path);
    for (const wchar_t *ext : {L".pcx", L".dcx"}) {
        std::wstring e = ext;
        const std::wstring thumbnails = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
        EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT,
                                e + L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}", nullptr),
                  thumbnails);
        EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT,
                                L"SystemFileAssociations\\" + e +
                                    L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}",
                                nullptr),
                  thumbnails);
        EXPECT_EQ(registry_text(HKEY_CLASSES_ROOT,
                                L"SystemFileAssociations\\" + e +
                                    L"\\ShellEx\\ContextMenuHandlers\\ShellImagePreview",
                                nullptr),
                  L"{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}");
        EXPECT_EQ(
            registry_text(HKEY_LOCAL_MACHINE,
                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap", ext),
            L"picture");
    }
}

// ---------------------------------------------------------------- pages against pcxconv

enum class Open { Filename, Stream };

// Every check of one frame against pcxconv's BMP of its page.
void check_frame(IWICBitmapFrameDecode *frame, const Bmp &bmp, const std::string &label) {
    SCOPED_TRACE(label);
    UINT width = 0, height = 0;
    ASSERT_EQ(frame->GetSize(&width, &height), S_OK);
    ASSERT_EQ(static_cast<int32_t>(width), bmp.width);
    ASSERT_EQ(static_cast<int32_t>(height), bmp.height);
    GUID format;
    ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
    ASSERT_TRUE(format == format_for(bmp.bitCount)) << bmp.bitCount << " bits";
    double dpiX = 0, dpiY = 0;
    ASSERT_EQ(frame->GetResolution(&dpiX, &dpiY), S_OK);
    // The header's whole dpi: the nearest to pcxconv's BMP's (truncated)
    // pixels per metre / 39.37.
    auto whole = [](int32_t pels) { return pels > 0 ? std::round(pels / 39.37) : 96.0; };
    EXPECT_DOUBLE_EQ(dpiX, whole(bmp.xPelsPerMeter));
    EXPECT_DOUBLE_EQ(dpiY, whole(bmp.yPelsPerMeter));

    Com<IWICPalette> palette;
    ASSERT_EQ(factory()->CreatePalette(palette.out()), S_OK);
    if (bmp.bitCount == 24) {
        EXPECT_EQ(frame->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    } else {
        ASSERT_EQ(frame->CopyPalette(palette.get()), S_OK);
        UINT count = 0;
        ASSERT_EQ(palette->GetColorCount(&count), S_OK);
        ASSERT_EQ(count, bmp.colours);
        std::vector<WICColor> colours(count);
        ASSERT_EQ(palette->GetColors(count, colours.data(), &count), S_OK);
        EXPECT_EQ(std::vector<uint32_t>(colours.begin(), colours.end()), bmp.palette);
    }

    // The whole frame at the tightest stride and at a wide one, whose gaps
    // keep their bytes; a rectangle in the middle, its left edge inside a byte
    // for 1- and 4-bit pages.
    uint32_t rowBytes = (width * bmp.bitCount + 7) / 8;
    for (uint32_t stride : {rowBytes, rowBytes * 2 + 7}) {
        Bytes got(static_cast<size_t>(stride) * height, 0xA5);
        WICRect whole = {0, 0, bmp.width, bmp.height};
        ASSERT_EQ(frame->CopyPixels(nullptr, stride, static_cast<UINT>(got.size()), got.data()),
                  S_OK);
        EXPECT_TRUE(same_pixels(bmp, whole, got, stride)) << "stride " << stride;
        if (stride > rowBytes) {
            for (uint32_t y = 0; y < height; ++y) {
                auto gap = got.begin() + static_cast<ptrdiff_t>(y * stride + rowBytes);
                ASSERT_TRUE(std::all_of(gap, gap + (stride - rowBytes),
                                        [](uint8_t b) { return b == 0xA5; }))
                    << "row " << y << " wrote past its bytes";
            }
        }
    }
    WICRect middle = {bmp.width / 3, bmp.height / 3, bmp.width - bmp.width / 3 - bmp.width / 5,
                      bmp.height - bmp.height / 3 - bmp.height / 4};
    if (middle.Width > 0 && middle.Height > 0) {
        uint32_t stride = (static_cast<uint32_t>(middle.Width) * bmp.bitCount + 7) / 8 + 3;
        Bytes got(static_cast<size_t>(stride) * middle.Height);
        ASSERT_EQ(frame->CopyPixels(&middle, stride, static_cast<UINT>(got.size()), got.data()),
                  S_OK);
        EXPECT_TRUE(same_pixels(bmp, middle, got, stride)) << "rectangle";
    }

    Com<IWICBitmapSource> converted;
    ASSERT_EQ(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame, converted.out()), S_OK);
    std::vector<uint32_t> bgra(static_cast<size_t>(width) * height);
    ASSERT_EQ(converted->CopyPixels(nullptr, width * 4, static_cast<UINT>(bgra.size() * 4),
                                    reinterpret_cast<BYTE *>(bgra.data())),
              S_OK);
    for (int32_t y = 0; y < bmp.height; ++y) {
        for (int32_t x = 0; x < bmp.width; ++x) {
            ASSERT_EQ(bgra[static_cast<size_t>(y) * width + x], bgra_at(bmp, x, y))
                << "32bppBGRA pixel (" << x << ", " << y << ")";
        }
    }
}

void check_case(const Case &c, Open how) {
    std::string label = c.input + (how == Open::Filename ? " (file name)" : " (stream)");
    SCOPED_TRACE(label);
    Bytes bytes;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    if (how == Open::Filename) {
        ASSERT_EQ(
            factory()->CreateDecoderFromFilename(widen(c.input).c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.out()),
            S_OK);
    } else {
        bytes = read_file(c.input);
        ASSERT_EQ(memory_stream(bytes, stream.out()), S_OK);
        ASSERT_EQ(factory()->CreateDecoderFromStream(stream.get(), nullptr,
                                                     WICDecodeMetadataCacheOnLoad, decoder.out()),
                  S_OK);
    }
    GUID container;
    ASSERT_EQ(decoder->GetContainerFormat(&container), S_OK);
    EXPECT_TRUE(container == kContainerFormat);
    UINT frames = 0;
    ASSERT_EQ(decoder->GetFrameCount(&frames), S_OK);
    ASSERT_EQ(frames, c.bmps.size());
    for (UINT i = 0; i < frames; ++i) {
        Bmp bmp;
        ASSERT_TRUE(read_bmp(c.bmps[i], &bmp)) << c.bmps[i];
        Com<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(decoder->GetFrame(i, frame.out()), S_OK) << "frame " << i;
        check_frame(frame.get(), bmp, "frame " + std::to_string(i));
    }
    Com<IWICBitmapFrameDecode> none;
    EXPECT_EQ(decoder->GetFrame(frames, none.out()), WINCODEC_ERR_FRAMEMISSING);
}

TEST_F(WicTest, EveryPageMatchesPcxconv) {
    std::vector<Case> cases = manifest();
    ASSERT_FALSE(cases.empty()) << "no manifest (TSPCX_WIC_MANIFEST)";
    for (const Case &c : cases) {
        check_case(c, Open::Filename);
        check_case(c, Open::Stream);
    }
}

// The frames of a DCX out of order and side by side: each has its own image.
TEST_F(WicTest, FramesInAnyOrderAndAlive) {
    for (const Case &c : manifest()) {
        if (c.bmps.size() < 3) continue;
        Com<IWICBitmapDecoder> decoder;
        ASSERT_EQ(
            factory()->CreateDecoderFromFilename(widen(c.input).c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.out()),
            S_OK);
        UINT count = static_cast<UINT>(c.bmps.size());
        std::vector<IWICBitmapFrameDecode *> frames(count, nullptr);
        for (UINT k = 0; k < count; ++k) {
            UINT i = count - 1 - k;
            ASSERT_EQ(decoder->GetFrame(i, &frames[i]), S_OK);
        }
        decoder.reset();  // the frames keep what they need
        for (UINT i = 0; i < count; ++i) {
            Bmp bmp;
            ASSERT_TRUE(read_bmp(c.bmps[i], &bmp));
            check_frame(frames[i], bmp, c.input + " frame " + std::to_string(i));
        }
        for (IWICBitmapFrameDecode *f : frames) f->Release();
        return;
    }
    FAIL() << "no DCX of three pages or more in the manifest";
}

// ---------------------------------------------------------------- failures

Bytes sample_bytes(const char *suffix) {
    for (const Case &c : manifest()) {
        if (c.input.size() >= std::strlen(suffix) &&
            c.input.compare(c.input.size() - std::strlen(suffix), std::string::npos, suffix) == 0) {
            return read_file(c.input);
        }
    }
    return {};
}

// A decoder of this container format, not yet initialised.
HRESULT our_decoder(IWICBitmapDecoder **decoder) {
    return factory()->CreateDecoder(kContainerFormat, nullptr, decoder);
}

struct Damage {
    const char *name;
    const char *sample;
    size_t keep;  // bytes kept (0: all)
    int32_t at;   // a byte to set (-1: none)
    uint8_t value;
    HRESULT initialize;   // from Initialize
    HRESULT pixels;       // from GetFrame(0) or CopyPixels after a good Initialize
    const char *message;  // the error text of the failure
};

TEST_F(WicTest, DamagedFilesGiveFailureCodes) {
    const Damage cases[] = {
        {"three bytes", "truecolor.pcx", 3, -1, 0, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, S_OK, ""},
        {"header cut", "truecolor.pcx", 100, -1, 0, WINCODEC_ERR_BADIMAGE, S_OK,
         "Error reading from file."},
        {"version 1", "truecolor.pcx", 0, 1, 1, WINCODEC_ERR_BADIMAGE, S_OK,
         "Unsupported PCX version in file."},
        {"pixel data cut", "truecolor.pcx", 2000, -1, 0, S_OK, WINCODEC_ERR_BADIMAGE,
         "Unexpected End of PCX File reached."},
        {"1-bit cut", "mono.pcx", 300, -1, 0, S_OK, WINCODEC_ERR_BADIMAGE,
         "Unexpected End of PCX File reached."},
        {"no image (Xmax below Xmin)", "mono.pcx", 0, 9, 0x80, S_OK, WINCODEC_ERR_BADHEADER,
         "the page describes no image"},
        {"DCX directory cut", "pages.dcx", 40, -1, 0, WINCODEC_ERR_BADIMAGE, S_OK, nullptr},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.name);
        Bytes bytes = sample_bytes(d.sample);
        ASSERT_FALSE(bytes.empty()) << d.sample;
        if (d.keep > 0) bytes.resize(d.keep);
        if (d.at >= 0) bytes[static_cast<size_t>(d.at)] = d.value;
        Com<IWICStream> stream;
        ASSERT_EQ(memory_stream(bytes, stream.out()), S_OK);
        Com<IWICBitmapDecoder> decoder;
        ASSERT_EQ(our_decoder(decoder.out()), S_OK);
        HRESULT hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
        EXPECT_EQ(hr, d.initialize);
        if (FAILED(hr)) {
            if (d.message != nullptr && d.message[0] != '\0') EXPECT_EQ(error_text(), d.message);
            continue;
        }
        Com<IWICBitmapFrameDecode> frame;
        hr = decoder->GetFrame(0, frame.out());
        if (SUCCEEDED(hr)) {
            UINT w = 0, h = 0;
            frame->GetSize(&w, &h);
            Bytes pixels(static_cast<size_t>(w) * h * 3 + 4);
            hr = frame->CopyPixels(nullptr, w * 3, static_cast<UINT>(pixels.size()), pixels.data());
        }
        EXPECT_EQ(hr, d.pixels);
        if (d.message != nullptr) EXPECT_EQ(error_text(), d.message);
    }
}

// A DCX page whose header the filter refuses fails alone; the others decode.
TEST_F(WicTest, OneBadPageOfADcx) {
    Bytes bytes = sample_bytes("pages.dcx");
    ASSERT_GE(bytes.size(), 16u);
    uint32_t second = read_le32(bytes.data() + 8);  // the directory's second entry
    ASSERT_LT(second + 1, bytes.size());
    bytes[second + 1] = 1;  // version 1
    Com<IWICStream> stream;
    ASSERT_EQ(memory_stream(bytes, stream.out()), S_OK);
    Com<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory()->CreateDecoderFromStream(stream.get(), nullptr,
                                                 WICDecodeMetadataCacheOnDemand, decoder.out()),
              S_OK);
    UINT frames = 0;
    ASSERT_EQ(decoder->GetFrameCount(&frames), S_OK);
    ASSERT_EQ(frames, 3u);
    for (UINT i = 0; i < frames; ++i) {
        Com<IWICBitmapFrameDecode> frame;
        HRESULT hr = decoder->GetFrame(i, frame.out());
        if (i == 1) {
            EXPECT_EQ(hr, WINCODEC_ERR_BADIMAGE);
            EXPECT_EQ(error_text(), "Unsupported PCX version in file.");
        } else {
            EXPECT_EQ(hr, S_OK) << "frame " << i;
        }
    }
}

// ---------------------------------------------------------------- the hosts' rules

// A page of `width` x `height` 8-bit pixels whose BytesPerLine is
// `bytesPerLine`, over `data` (version 3: no colour table is looked for).
Bytes page_over(int32_t width, int32_t height, uint8_t planes, int16_t bytesPerLine,
                const Bytes &data) {
    testhost::PcxPage page;
    page.header = testhost::header_for(width, height, 8, planes);
    page.header.version = 3;
    page.header.bytesPerLine = bytesPerLine;
    testhost::add_packets(page, data);
    return testhost::page_bytes(page);
}

struct Refused {
    const char *name;
    Bytes bytes;
    HRESULT initialize;  // from Initialize
    HRESULT frame;       // from GetFrame(0) after a good Initialize
    const char *message;
};

// The pages every host refuses, with the same message; refused as the frame
// is asked for, before a caller sizes a bitmap by it.
TEST_F(WicTest, RefusesWhatEveryHostRefuses) {
    Bytes uncompressed = page_over(16, 4, 1, 16, Bytes(64, 0));
    uncompressed[2] = 0;
    Bytes dcx = testhost::dcx_directory({});
    const Refused cases[] = {
        {"BytesPerLine too small", page_over(640, 4, 1, 639, Bytes(800, 0)), S_OK,
         WINCODEC_ERR_BADHEADER, "BytesPerLine 639 is too small for 640 pixels of 8 bits"},
        {"140 bytes declaring 28234 x 23927 pixels", page_over(28234, 23927, 3, 0, Bytes(12, 0)),
         S_OK, WINCODEC_ERR_BADIMAGE, "Unexpected End of PCX File reached."},
        {"an uncompressed PCX", uncompressed, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, S_OK,
         "an uncompressed PCX file (Encoding 0), which is not read"},
        {"a DCX of its identifier alone", Bytes(dcx.begin(), dcx.begin() + 4),
         WINCODEC_ERR_BADIMAGE, S_OK, "the DCX container lists no pages"},
        {"a DCX whose page lies past the end", testhost::dcx_directory({99999}),
         WINCODEC_ERR_BADIMAGE, S_OK, "a DCX page lies past the end of the file"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        Com<IWICStream> stream;
        ASSERT_EQ(memory_stream(c.bytes, stream.out()), S_OK);
        Com<IWICBitmapDecoder> decoder;
        ASSERT_EQ(our_decoder(decoder.out()), S_OK);
        HRESULT hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
        EXPECT_EQ(hr, c.initialize);
        if (SUCCEEDED(hr)) {
            Com<IWICBitmapFrameDecode> frame;
            hr = decoder->GetFrame(0, frame.out());
            EXPECT_EQ(hr, c.frame);
        }
        EXPECT_EQ(error_text(), c.message);
    }
}

// The header's dpi exactly, not the DIB's truncated metres (99.97 for 100);
// none below 1.
TEST_F(WicTest, WholeDotsPerInch) {
    struct Case {
        int16_t hDpi, vDpi;
        double x, y;
    };
    for (const Case &c : {Case{100, 204, 100.0, 204.0}, Case{-1, 72, 96.0, 72.0}}) {
        testhost::PcxPage page = testhost::page_24bit(5, 3, Bytes(45, 7));
        page.header.hDpi = c.hDpi;
        page.header.vDpi = c.vDpi;
        Bytes bytes = testhost::page_bytes(page);  // the stream stands over them
        Com<IWICStream> stream;
        ASSERT_EQ(memory_stream(bytes, stream.out()), S_OK);
        Com<IWICBitmapDecoder> decoder;
        ASSERT_EQ(our_decoder(decoder.out()), S_OK);
        ASSERT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), S_OK);
        Com<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
        double x = 0, y = 0;
        ASSERT_EQ(frame->GetResolution(&x, &y), S_OK);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// What OutputDebugString hands the debugger, caught as it is raised.
std::vector<std::string> g_debugLog;

LONG CALLBACK catch_debug_text(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
        const char *text = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
        g_debugLog.emplace_back(text, record->ExceptionInformation[0] - 1);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == 0x4001000A) return EXCEPTION_CONTINUE_EXECUTION;  // wide text
    return EXCEPTION_CONTINUE_SEARCH;
}

// The warnings every host gives, in the debugger's log: a 256-colour page
// without its table with its frame, a DCX whose directory does not end with
// its first frame.
TEST_F(WicTest, WarningsGoToTheDebuggersLog) {
    testhost::PcxPage noTable = testhost::page_8bit(8, 4, Bytes(32, 3), testhost::Palette{});
    noTable.palette.reset();
    Bytes page = testhost::page_bytes(testhost::page_1bit(8, 2, Bytes(16, 1)));
    Bytes endless = testhost::dcx_directory(std::vector<uint32_t>(1024, kDcxDirectorySize));
    endless.insert(endless.end(), page.begin(), page.end());
    struct Case {
        const char *name;
        Bytes bytes;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"no table",
         testhost::page_bytes(noTable),
         {"tspcxwic: no 256-colour table (the file may be cut short); colours from the header\n"}},
        {"a directory without an end",
         endless,
         {"tspcxwic: the DCX directory does not end within its 1024 entries; pages after the "
          "1024th are not read\n"}},
        {"a whole page", page, {}},
    };
    void *handler = AddVectoredExceptionHandler(1, catch_debug_text);
    ASSERT_NE(handler, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_debugLog.clear();
        Com<IWICStream> stream;
        ASSERT_EQ(memory_stream(c.bytes, stream.out()), S_OK);
        Com<IWICBitmapDecoder> decoder;
        ASSERT_EQ(our_decoder(decoder.out()), S_OK);
        ASSERT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), S_OK);
        Com<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
        EXPECT_EQ(g_debugLog, c.logged);
    }
    RemoveVectoredExceptionHandler(handler);
}

TEST_F(WicTest, ArgumentsAndStates) {
    Bytes bytes = sample_bytes("truecolor.pcx");
    ASSERT_FALSE(bytes.empty());
    Com<IWICStream> stream;
    ASSERT_EQ(memory_stream(bytes, stream.out()), S_OK);
    Com<IWICBitmapDecoder> decoder;
    ASSERT_EQ(our_decoder(decoder.out()), S_OK);
    UINT count = 0;
    EXPECT_EQ(decoder->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED);
    DWORD capability = 0;
    ASSERT_EQ(decoder->QueryCapability(stream.get(), &capability), S_OK);
    EXPECT_EQ(capability, static_cast<DWORD>(WICBitmapDecoderCapabilityCanDecodeAllImages |
                                             WICBitmapDecoderCapabilityCanDecodeSomeImages));
    EXPECT_EQ(decoder->Initialize(nullptr, WICDecodeMetadataCacheOnDemand), E_INVALIDARG);
    ASSERT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), S_OK);
    EXPECT_EQ(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand),
              WINCODEC_ERR_WRONGSTATE);
    ASSERT_EQ(decoder->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    Com<IWICBitmapSource> source;
    EXPECT_EQ(decoder->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(decoder->GetPreview(source.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    Com<IWICMetadataQueryReader> reader;
    EXPECT_EQ(decoder->GetMetadataQueryReader(reader.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    UINT contexts = 9;
    EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &contexts), S_OK);
    EXPECT_EQ(contexts, 0u);
    Com<IWICPalette> palette;
    ASSERT_EQ(factory()->CreatePalette(palette.out()), S_OK);
    EXPECT_EQ(decoder->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
    Com<IWICBitmapDecoderInfo> info;
    ASSERT_EQ(decoder->GetDecoderInfo(info.out()), S_OK);
    CLSID clsid;
    ASSERT_EQ(info->GetCLSID(&clsid), S_OK);
    EXPECT_TRUE(clsid == kDecoderClsid);

    Com<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
    EXPECT_EQ(frame->GetThumbnail(source.out()), WINCODEC_ERR_CODECNOTHUMBNAIL);
    EXPECT_EQ(frame->GetMetadataQueryReader(reader.out()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    contexts = 9;
    EXPECT_EQ(frame->GetColorContexts(0, nullptr, &contexts), S_OK);
    EXPECT_EQ(contexts, 0u);
    UINT w = 0, h = 0;
    ASSERT_EQ(frame->GetSize(&w, &h), S_OK);
    UINT stride = w * 3;
    Bytes pixels(static_cast<size_t>(stride + 4) * h);  // room for the wide strides
    struct Call {
        const char *name;
        WICRect rect;
        bool whole;
        UINT stride;
        UINT size;
        bool buffer;
        HRESULT result;
    };
    const INT W = static_cast<INT>(w), H = static_cast<INT>(h);
    const UINT size = stride * h;
    const Call calls[] = {
        {"no buffer", {}, true, stride, size, false, E_INVALIDARG},
        {"stride below a row", {}, true, stride - 1, size, true, E_INVALIDARG},
        {"buffer one byte short",
         {},
         true,
         stride,
         size - 1,
         true,
         WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"wide stride, the last row one byte short",
         {0, 0, W, H},
         false,
         stride + 4,
         (stride + 4) * (h - 1) + stride - 1,
         true,
         WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"wide stride, the last row without padding",
         {0, 0, W, H},
         false,
         stride + 4,
         (stride + 4) * (h - 1) + stride,
         true,
         S_OK},
        {"rectangle past the right edge", {1, 0, W, 1}, false, stride, size, true, E_INVALIDARG},
        {"rectangle past the bottom", {0, H - 1, 1, 2}, false, stride, size, true, E_INVALIDARG},
        {"negative origin", {-1, 0, 1, 1}, false, stride, size, true, E_INVALIDARG},
        {"negative width", {0, 0, -1, 1}, false, stride, size, true, E_INVALIDARG},
        {"empty rectangle", {2, 2, 0, 5}, false, stride, size, true, S_OK},
        {"the last row alone", {0, H - 1, W, 1}, false, stride, stride, true, S_OK},
    };
    for (const Call &c : calls) {
        EXPECT_EQ(frame->CopyPixels(c.whole ? nullptr : &c.rect, c.stride, c.size,
                                    c.buffer ? pixels.data() : nullptr),
                  c.result)
            << c.name;
    }
}

// ---------------------------------------------------------------- threads

uint64_t digest(IWICBitmapDecoder *decoder) {
    uint64_t hash = 1469598103934665603ull;
    UINT frames = 0;
    if (FAILED(decoder->GetFrameCount(&frames))) return 0;
    for (UINT i = 0; i < frames; ++i) {
        Com<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(i, frame.out()))) return 0;
        UINT w = 0, h = 0;
        frame->GetSize(&w, &h);
        Bytes pixels(static_cast<size_t>(w) * h * 3);
        if (FAILED(frame->CopyPixels(nullptr, w * 3, static_cast<UINT>(pixels.size()),
                                     pixels.data()))) {
            return 0;
        }
        for (uint8_t b : pixels) hash = (hash ^ b) * 1099511628211ull;
    }
    return hash;
}

// Different decoders on different threads at once, in the free-threaded
// apartment, give what one gives alone.
TEST_F(WicTest, DecodersOnSeveralThreads) {
    std::vector<Case> cases = manifest();
    ASSERT_FALSE(cases.empty());
    std::vector<uint64_t> alone;
    for (const Case &c : cases) {
        Com<IWICBitmapDecoder> decoder;
        ASSERT_EQ(
            factory()->CreateDecoderFromFilename(widen(c.input).c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.out()),
            S_OK);
        alone.push_back(digest(decoder.get()));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < cases.size(); ++i) {
                    size_t k = (i + static_cast<size_t>(t)) % cases.size();
                    IWICBitmapDecoder *decoder = nullptr;
                    if (FAILED(factory()->CreateDecoderFromFilename(
                            widen(cases[k].input).c_str(), nullptr, GENERIC_READ,
                            WICDecodeMetadataCacheOnDemand, &decoder))) {
                        ++wrong;
                        continue;
                    }
                    if (digest(decoder) != alone[k]) ++wrong;
                    decoder->Release();
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- modes

// Pseudo-random bytes below `limit`, the same on every run.
Bytes noise(size_t count, uint32_t limit, uint32_t seed) {
    Bytes bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t &b : bytes) {
        state = state * 1664525u + 1013904223u;
        uint32_t value = state >> 24;
        // Runs as well as noise: every other stretch repeats one value.
        b = static_cast<uint8_t>((value % 3 == 0 ? (state >> 16) : value) % limit);
    }
    return bytes;
}

testhost::Colormap colormap(uint32_t seed) {
    testhost::Colormap map{};
    Bytes bytes = noise(map.size(), 256, seed);
    std::copy(bytes.begin(), bytes.end(), map.begin());
    return map;
}

testhost::Palette trailer_palette(uint32_t seed) {
    testhost::Palette palette{};
    Bytes bytes = noise(palette.size(), 256, seed);
    std::copy(bytes.begin(), bytes.end(), palette.begin());
    return palette;
}

// A page of `bits` bits in one plane, lines of random bytes.
testhost::PcxPage page_one_plane(int32_t width, int32_t height, uint8_t bits, uint32_t seed) {
    testhost::PcxPage page;
    page.header = testhost::header_for(width, height, bits, 1);
    page.header.colormap = colormap(seed);
    for (int32_t y = 0; y < height; ++y) {
        testhost::add_line(page,
                           noise(static_cast<size_t>(page.header.bytesPerLine), 256, seed + y));
    }
    return page;
}

// Every layout the filter reads, at widths that end inside a byte.
std::vector<std::pair<std::string, Bytes>> layouts() {
    using namespace testhost;
    std::vector<std::pair<std::string, Bytes>> files;
    auto add = [&](const std::string &name, const PcxPage &page) {
        files.emplace_back(name, page_bytes(page));
    };
    add("gen-1bit-w1.pcx", page_1bit(1, 5, noise(5, 2, 1)));
    add("gen-1bit-w33.pcx", page_1bit(33, 7, noise(33 * 7, 2, 2)));
    add("gen-1bit-w70.pcx", page_1bit(70, 9, noise(70 * 9, 2, 3)));
    add("gen-2planes-w19.pcx", page_bit_planes(19, 5, 2, noise(19 * 5, 4, 4), colormap(4)));
    add("gen-3planes-w21.pcx", page_bit_planes(21, 6, 3, noise(21 * 6, 8, 5), colormap(5)));
    add("gen-4planes-w37.pcx", page_4planes(37, 9, noise(37 * 9, 16, 6), colormap(6)));
    PcxPage v3 = page_4planes(45, 8, noise(45 * 8, 16, 7));
    v3.header.version = 3;
    add("gen-4planes-v3-w45.pcx", v3);
    add("gen-2bit-w13.pcx", page_one_plane(13, 4, 2, 8));
    add("gen-4bit-w11.pcx", page_one_plane(11, 6, 4, 9));
    add("gen-8bit-w29.pcx", page_8bit(29, 7, noise(29 * 7, 256, 10), trailer_palette(10)));
    PcxPage v0 = page_one_plane(31, 5, 8, 11);
    v0.header.version = 0;
    add("gen-8bit-v0-w31.pcx", v0);
    PcxPage dpi = page_24bit(23, 9, noise(23 * 9 * 3, 256, 12));
    dpi.header.hDpi = 300;
    dpi.header.vDpi = 150;
    add("gen-24bit-w23.pcx", dpi);
    PcxPage none = page_24bit(17, 3, noise(17 * 3 * 3, 256, 13));
    none.header.hDpi = 0;
    none.header.vDpi = 0;
    add("gen-24bit-nodpi-w17.pcx", none);
    add("gen-24bit-640x480.pcx", page_24bit(640, 480, noise(640 * 480 * 3, 256, 14)));

    // A DCX of many pages of every layout above.
    std::vector<Bytes> pages;
    for (int i = 0; i < 40; ++i) pages.push_back(files[static_cast<size_t>(i) % 13].second);
    files.emplace_back("gen-40-pages.dcx", build_dcx(pages));
    return files;
}

int write_layouts(const std::string &folder) {
    for (const auto &file : layouts()) {
        if (!write_file(folder + "\\" + file.first, file.second)) {
            std::fprintf(stderr, "cannot write %s\n", file.first.c_str());
            return 1;
        }
    }
    return 0;
}

// Every input through WIC: a decoder and the pixels of every frame in bands
// of rows, or a failure code; never a crash, and no object or filter image
// left behind.
int run_corpus(int count, char **paths) {
    int decoded = 0, refused = 0, failedPixels = 0;
    for (int i = 0; i < count; ++i) {
        Com<IWICBitmapDecoder> decoder;
        HRESULT hr =
            factory()->CreateDecoderFromFilename(widen(paths[i]).c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder.out());
        if (FAILED(hr)) {
            ++refused;
            continue;
        }
        UINT frames = 0;
        decoder->GetFrameCount(&frames);
        bool ok = true;
        for (UINT f = 0; f < frames && f < 64; ++f) {
            Com<IWICBitmapFrameDecode> frame;
            if (FAILED(decoder->GetFrame(f, frame.out()))) {
                ok = false;
                continue;
            }
            UINT w = 0, h = 0;
            frame->GetSize(&w, &h);
            UINT stride = w * 3 + 4;
            const UINT band = 16;
            Bytes pixels(static_cast<size_t>(stride) * band);
            for (UINT y = 0; y < h; y += band) {
                WICRect rect = {0, static_cast<INT>(y), static_cast<INT>(w),
                                static_cast<INT>(h - y < band ? h - y : band)};
                if (FAILED(frame->CopyPixels(&rect, stride, static_cast<UINT>(pixels.size()),
                                             pixels.data()))) {
                    ok = false;
                    break;
                }
            }
        }
        if (ok) {
            ++decoded;
        } else {
            ++failedPixels;
        }
    }
    bool idle = module_idle();
    std::printf("%d inputs: %d decoded, %d refused by WIC, %d with a failing frame; %s\n", count,
                decoded, refused, failedPixels,
                idle ? "no object or filter image left" : "OBJECTS OR FILTER IMAGES LEFT");
    return idle ? 0 : 1;
}

double now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The fastest of `runs` decodes of frame `index`: the decoder from the file
// name, the frame, and CopyPixels of the whole frame into one buffer at the
// tightest stride; and of CopyPixels alone.
int time_frame(const char *path, UINT index, int runs) {
    double best = 1e30, bestCopy = 1e30;
    UINT width = 0, height = 0;
    Bytes pixels;
    for (int run = 0; run < runs; ++run) {
        double start = now();
        Com<IWICBitmapDecoder> decoder;
        Com<IWICBitmapFrameDecode> frame;
        if (FAILED(factory()->CreateDecoderFromFilename(widen(path).c_str(), nullptr, GENERIC_READ,
                                                        WICDecodeMetadataCacheOnDemand,
                                                        decoder.out())) ||
            FAILED(decoder->GetFrame(index, frame.out()))) {
            std::fprintf(stderr, "cannot decode %s\n", path);
            return 1;
        }
        GUID format;
        frame->GetSize(&width, &height);
        frame->GetPixelFormat(&format);
        uint32_t bits = format == GUID_WICPixelFormat24bppBGR      ? 24
                        : format == GUID_WICPixelFormat8bppIndexed ? 8
                        : format == GUID_WICPixelFormat4bppIndexed ? 4
                                                                   : 1;
        UINT stride = (width * bits + 7) / 8;
        pixels.resize(static_cast<size_t>(stride) * height);
        double copyStart = now();
        if (FAILED(frame->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()),
                                     pixels.data()))) {
            std::fprintf(stderr, "CopyPixels failed on %s\n", path);
            return 1;
        }
        double end = now();
        best = std::min(best, end - start);
        bestCopy = std::min(bestCopy, end - copyStart);
    }
    std::printf("%u x %u: decode %.4f s, CopyPixels %.4f s\n", width, height, best, bestCopy);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result;
    if (argc == 3 && std::strcmp(argv[1], "--write-layouts") == 0) {
        result = write_layouts(argv[2]);
    } else if (argc == 5 && std::strcmp(argv[1], "--time") == 0) {
        result = factory() == nullptr ? 2
                                      : time_frame(argv[2], static_cast<UINT>(std::atoi(argv[3])),
                                                   std::atoi(argv[4]));
    } else if (argc >= 2 && std::strcmp(argv[1], "--corpus") == 0) {
        result = factory() == nullptr ? 2 : run_corpus(argc - 2, argv + 2);
    } else {
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (factory() != nullptr) factory()->Release();
    CoUninitialize();
    return result;
}
