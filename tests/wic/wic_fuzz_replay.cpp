// The decoder's COM shell over the fuzz inputs, the class object taken from
// tspcxwic.dll beside the program (no registration): every file of the
// folders named through Initialize, GetFrameCount and every frame's
// GetSize, GetPixelFormat, GetResolution, CopyPalette and CopyPixels (the
// whole frame, rectangles inside it and arguments it refuses). No crash,
// every answer one the decoder gives for that call, a failure's text where
// the decoder sets one, and no object or filter image left. The logic under
// the shell is fuzzed natively (fuzz/fuzz_wic_frame.cpp).
//
//   wic_fuzz_replay [--list] FOLDER...   (--list: a line per input, its answers and pixels' digest)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "identity.h"
#include "wic_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The most bytes of one CopyPixels buffer: larger frames are read in bands.
constexpr uint64_t kMaxBufferBytes = 64u << 20;

// What one input did: its answers in order, a digest of its pixels, and
// the rules it broke.
struct Run {
    std::string name;
    std::string answers;
    uint64_t digest = 1469598103934665603u;  // FNV-1a
    int broken = 0;

    void answer(HRESULT hr) {
        char text[16];
        std::snprintf(text, sizeof text, " %08lx", static_cast<unsigned long>(hr));
        answers += text;
    }
    void hash(const uint8_t *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) digest = (digest ^ bytes[i]) * 1099511628211u;
    }
    void fail(const char *call, HRESULT hr, const char *why) {
        std::fprintf(stderr, "%s: %s answered %08lx: %s\n", name.c_str(), call,
                     static_cast<unsigned long>(hr), why);
        ++broken;
    }
};

// The thread's COM error description is set (the decoder's fail_with).
bool error_text_set() {
    IErrorInfo *info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return false;
    BSTR text = nullptr;
    info->GetDescription(&text);
    bool set = text != nullptr && SysStringLen(text) > 0;
    SysFreeString(text);
    info->Release();
    return set;
}

// Failures the decoder reports with a text of why.
bool carries_text(HRESULT hr) {
    return hr == WINCODEC_ERR_BADIMAGE || hr == WINCODEC_ERR_BADHEADER ||
           hr == WINCODEC_ERR_UNKNOWNIMAGEFORMAT || hr == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
}

// Records `hr` and holds it to `allowed` (S_OK among them where a call may
// succeed) and to the text a failure carries.
bool check(Run *run, const char *call, HRESULT hr, std::initializer_list<HRESULT> allowed) {
    run->answer(hr);
    if (std::find(allowed.begin(), allowed.end(), hr) == allowed.end()) {
        run->fail(call, hr, "not an answer of the decoder's for this call");
        return false;
    }
    if (carries_text(hr) && !error_text_set()) run->fail(call, hr, "no error text");
    SetErrorInfo(0, nullptr);
    return SUCCEEDED(hr);
}

// CopyPixels' answers to arguments it takes: the rows, or a filter call
// that failed while the frame read them.
const std::initializer_list<HRESULT> kReadAnswers = {S_OK, WINCODEC_ERR_BADIMAGE, E_OUTOFMEMORY};

uint32_t bits_of(const GUID &format) {
    if (format == GUID_WICPixelFormat1bppIndexed) return 1;
    if (format == GUID_WICPixelFormat4bppIndexed) return 4;
    if (format == GUID_WICPixelFormat8bppIndexed) return 8;
    if (format == GUID_WICPixelFormat24bppBGR) return 24;
    return 0;
}

// The whole frame's pixels at the tightest stride, when they were copied.
struct WholeFrame {
    Bytes pixels;
    UINT stride = 0;
    bool copied = false;
};

unsigned bit_at(const uint8_t *row, uint64_t index) {
    return row[index / 8] >> (7 - index % 8) & 1u;
}

// Whether the rows of `rect` at `pixels` (at `stride`) are that region of
// the whole frame.
bool same_region(const WholeFrame &whole, const WICRect &rect, const Bytes &pixels, UINT stride,
                 uint32_t bits) {
    uint64_t start = static_cast<uint64_t>(rect.X) * bits;
    uint64_t count = static_cast<uint64_t>(rect.Width) * bits;
    for (INT y = 0; y < rect.Height; ++y) {
        const uint8_t *row = &whole.pixels[static_cast<size_t>(whole.stride) * (rect.Y + y)];
        const uint8_t *copied = &pixels[static_cast<size_t>(stride) * y];
        for (uint64_t i = 0; i < count; ++i) {
            if (bit_at(row, start + i) != bit_at(copied, i)) return false;
        }
    }
    return true;
}

// CopyPixels of `rect` at the tightest stride into a buffer of exactly
// the rows' size: its pixels go into the digest, and are the whole frame's.
void copy_rect(Run *run, IWICBitmapFrameDecode *frame, const WICRect &rect, uint32_t bits,
               const WholeFrame &whole) {
    UINT stride = (static_cast<UINT>(rect.Width) * bits + 7) / 8;
    Bytes pixels(static_cast<size_t>(stride) * static_cast<UINT>(rect.Height));
    HRESULT hr = frame->CopyPixels(&rect, stride, static_cast<UINT>(pixels.size()), pixels.data());
    if (check(run, "CopyPixels", hr, kReadAnswers)) {
        run->hash(pixels.data(), pixels.size());
        if (whole.copied && !same_region(whole, rect, pixels, stride, bits)) {
            run->fail("CopyPixels", hr, "a rectangle's pixels differ from the whole frame's");
        }
    }
}

// The whole frame (in bands when it is large), rectangles inside it, and
// arguments the frame refuses.
void copy_pixels(Run *run, IWICBitmapFrameDecode *frame, UINT width, UINT height, uint32_t bits) {
    UINT stride = (width * bits + 7) / 8;
    auto w = static_cast<INT>(width), h = static_cast<INT>(height);
    WholeFrame whole;
    if (static_cast<uint64_t>(stride) * height <= kMaxBufferBytes) {
        whole.pixels.resize(static_cast<size_t>(stride) * height);
        whole.stride = stride;
        HRESULT hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(whole.pixels.size()),
                                       whole.pixels.data());
        whole.copied = check(run, "CopyPixels (whole)", hr, kReadAnswers);
        if (whole.copied) run->hash(whole.pixels.data(), whole.pixels.size());
    } else {
        INT band = static_cast<INT>(std::max<uint64_t>(1, kMaxBufferBytes / stride));
        for (INT y = 0; y < h; y += band) {
            copy_rect(run, frame, {0, y, w, std::min(band, h - y)}, bits, whole);
        }
    }
    // Off the byte boundary, a column, the last row.
    copy_rect(run, frame, {w / 3, h / 3, w - w / 3, (h + 1) / 2 - h / 3}, bits, whole);
    copy_rect(run, frame, {w - 1, 0, 1, h}, bits, whole);
    copy_rect(run, frame, {0, h - 1, w, 1}, bits, whole);

    uint8_t small[16] = {};
    const WICRect outside[] = {{-1, 0, 1, 1}, {0, 0, w + 1, 1}, {0, h, 1, 1}, {w, 0, 1, 1}};
    for (const WICRect &rect : outside) {
        check(run, "CopyPixels (outside)", frame->CopyPixels(&rect, 16, sizeof small, small),
              {E_INVALIDARG});
    }
    const WICRect empty = {w / 2, h / 2, 0, 0};
    check(run, "CopyPixels (empty)", frame->CopyPixels(&empty, 0, 0, nullptr), {S_OK});
    const WICRect row = {0, 0, w, 1};
    check(run, "CopyPixels (no buffer)", frame->CopyPixels(&row, stride, stride, nullptr),
          {E_INVALIDARG});
    if (stride > 1) {
        check(run, "CopyPixels (short stride)", frame->CopyPixels(&row, stride - 1, stride, small),
              {E_INVALIDARG});
    }
    if (stride <= sizeof small) {
        check(run, "CopyPixels (short buffer)", frame->CopyPixels(&row, stride, stride - 1, small),
              {WINCODEC_ERR_INSUFFICIENTBUFFER});
    }
}

void visit_frame(Run *run, IWICBitmapFrameDecode *frame, IWICImagingFactory *factory) {
    UINT width = 0, height = 0;
    if (!check(run, "GetSize", frame->GetSize(&width, &height), {S_OK})) return;
    if (width == 0 || height == 0) run->fail("GetSize", S_OK, "a frame without pixels");
    GUID format{};
    if (!check(run, "GetPixelFormat", frame->GetPixelFormat(&format), {S_OK})) return;
    uint32_t bits = bits_of(format);
    if (bits == 0) run->fail("GetPixelFormat", S_OK, "not a format the decoder registers");
    double dpiX = 0, dpiY = 0;
    check(run, "GetResolution", frame->GetResolution(&dpiX, &dpiY), {S_OK});
    if (!(dpiX > 0 && dpiY > 0)) run->fail("GetResolution", S_OK, "not a positive resolution");
    Com<IWICPalette> palette;
    if (factory->CreatePalette(palette.out()) == S_OK) {
        HRESULT hr = frame->CopyPalette(palette.get());
        check(run, "CopyPalette", hr, {bits == 24 ? WINCODEC_ERR_PALETTEUNAVAILABLE : S_OK});
    }
    if (bits == 0 || width == 0 || height == 0) return;
    copy_pixels(run, frame, width, height, bits);
}

Bytes read_file(const std::wstring &path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A stream over a copy of `bytes` (the stream owns its memory).
bool memory_stream(const Bytes &bytes, IStream **stream) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    if (memory == nullptr) return false;
    void *at = GlobalLock(memory);
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    GlobalUnlock(memory);
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream))) {
        GlobalFree(memory);
        return false;
    }
    ULARGE_INTEGER size;
    size.QuadPart = bytes.size();
    return SUCCEEDED((*stream)->SetSize(size));
}

void run_input(Run *run, const Bytes &bytes, IClassFactory *classes, IWICImagingFactory *factory) {
    Com<IStream> stream;
    Com<IWICBitmapDecoder> decoder;
    if (!memory_stream(bytes, stream.out()) ||
        FAILED(classes->CreateInstance(nullptr, IID_IWICBitmapDecoder,
                                       reinterpret_cast<void **>(decoder.out())))) {
        run->fail("setting up", E_FAIL, "no stream or decoder");
        return;
    }
    DWORD capability = 0;
    check(run, "QueryCapability", decoder->QueryCapability(stream.get(), &capability), {S_OK});
    HRESULT hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
    if (!check(run, "Initialize", hr,
               {S_OK, WINCODEC_ERR_UNKNOWNIMAGEFORMAT, WINCODEC_ERR_BADIMAGE,
                WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, E_OUTOFMEMORY})) {
        return;
    }
    UINT frames = 0;
    if (!check(run, "GetFrameCount", decoder->GetFrameCount(&frames), {S_OK})) return;
    if (frames < 1 || frames > 1024) run->fail("GetFrameCount", S_OK, "not 1 to 1024 frames");
    for (UINT index = 0; index < frames; ++index) {
        Com<IWICBitmapFrameDecode> frame;
        hr = decoder->GetFrame(index, frame.out());
        if (check(run, "GetFrame", hr,
                  {S_OK, WINCODEC_ERR_BADIMAGE, WINCODEC_ERR_BADHEADER,
                   WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, E_OUTOFMEMORY})) {
            visit_frame(run, frame.get(), factory);
        }
    }
    Com<IWICBitmapFrameDecode> past;
    check(run, "GetFrame (past the last)", decoder->GetFrame(frames, past.out()),
          {WINCODEC_ERR_FRAMEMISSING});
}

// The files of `folder`, by name; none when it does not exist.
std::vector<std::wstring> files_in(const std::wstring &folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// tspcxwic.dll from the program's own folder, which holds the filter too.
HMODULE load_decoder_module() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return LoadLibraryW((folder + L"tspcxwic.dll").c_str());
}

int replay(int count, wchar_t **args, IClassFactory *classes, IWICImagingFactory *factory,
           HRESULT(WINAPI *can_unload)()) {
    bool list = count > 0 && std::wcscmp(args[0], L"--list") == 0;
    int inputs = 0, broken = 0;
    for (int i = list ? 1 : 0; i < count; ++i) {
        for (const std::wstring &name : files_in(args[i])) {
            std::wstring path = std::wstring(args[i]) + L"\\" + name;
            Run run;
            run.name = narrow(path);
            run_input(&run, read_file(path), classes, factory);
            if (list) {
                std::printf("%s:%s %016llx\n", run.name.c_str(), run.answers.c_str(),
                            static_cast<unsigned long long>(run.digest));
            }
            ++inputs;
            broken += run.broken != 0;
        }
    }
    bool idle = can_unload() == S_OK;
    std::printf("%d inputs through the decoder's COM shell: %d broke a rule; %s\n", inputs, broken,
                idle ? "no object or filter image left" : "OBJECTS OR FILTER IMAGES LEFT");
    return inputs > 0 && broken == 0 && idle ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 2;
    HMODULE module = load_decoder_module();
    auto get_class = reinterpret_cast<HRESULT(WINAPI *)(REFCLSID, REFIID, void **)>(
        reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
    auto can_unload = reinterpret_cast<HRESULT(WINAPI *)()>(
        reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
    IClassFactory *classes = nullptr;
    IWICImagingFactory *factory = nullptr;
    if (get_class == nullptr || can_unload == nullptr ||
        FAILED(get_class(kDecoderClsid, IID_IClassFactory, reinterpret_cast<void **>(&classes))) ||
        FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void **>(&factory)))) {
        std::fprintf(stderr, "wic_fuzz_replay: cannot load tspcxwic.dll's decoder or WIC\n");
    } else {
        result = replay(argc - 1, argv + 1, classes, factory, can_unload);
    }
    if (factory != nullptr) factory->Release();
    if (classes != nullptr) classes->Release();
    CoUninitialize();
    return result;
}
