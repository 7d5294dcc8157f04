// The Windows build's TIFF output, through the system's WIC TIFF encoder
// (windowscodecs). The encoder writes into an IStream over the output file,
// so pages stream out as they are decoded; the compression of each page is
// asked for with the encoder's "TiffCompressionMethod" option.
#include "tiff_writer.h"

#include "windows_headers.h"
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "com_object.h"
#include "palette.h"
#include "writer.h"

namespace {

// An IStream over the output file: writes go to output_write_at, so a
// failed write is recorded where every writer's is.
class OutputStream final : public ComObject<IStream> {
public:
    // Borrows the file: the class has no code that closes or frees it, so the OutputFile must
    // outlive the stream and the encoder that writes through it.
    explicit OutputStream(OutputFile *output) : output_(output) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override {
        return query(id, object, {&IID_IStream, &IID_ISequentialStream}, E_POINTER);
    }

    HRESULT STDMETHODCALLTYPE Read(void *data, ULONG bytes, ULONG *got) override {
        std::FILE *file = output_->file;
        size_t read = 0;
        // Stdio needs a flush or a seek between writing and reading the same FILE, and the seek
        // also brings the file to this stream's own position. If either fails, the read counts as
        // zero bytes.
        if (std::fflush(file) == 0 &&
            _fseeki64(file, static_cast<long long>(position_), SEEK_SET) == 0) {
            read = std::fread(data, 1, bytes, file);
        }
        position_ += read;
        if (got != nullptr) *got = static_cast<ULONG>(read);
        // A short read still advances the position by what arrived; S_FALSE tells the caller that
        // it got fewer bytes than it asked for, as at the end of the file.
        return read == bytes ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *data, ULONG bytes, ULONG *written) override {
        // A failed write leaves position and size as they were. The HRESULT goes to the encoder,
        // while the cause stays in the OutputFile, where failure() looks for it.
        if (!output_write_at(output_, position_, data, bytes)) {
            if (written != nullptr) *written = 0;
            return STG_E_WRITEFAULT;
        }
        position_ += bytes;
        // The size is the furthest byte written, so going back to patch earlier bytes doesn't
        // shrink it. With size 100, 20 bytes written at 92 make it 112, but 8 bytes written at 4
        // leave it at 100.
        if (position_ > size_) size_ = position_;
        if (written != nullptr) *written = bytes;
        return S_OK;
    }
    // Moves the position only. A target past the end is accepted and the size stays until a write
    // gets there; one before the start is refused with the position unchanged. With size 100, a
    // move of -8 from the end gives 92.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER *now) override {
        int64_t base = origin == STREAM_SEEK_CUR   ? static_cast<int64_t>(position_)
                       : origin == STREAM_SEEK_END ? static_cast<int64_t>(size_)
                                                   : 0;
        int64_t target = base + move.QuadPart;
        if (target < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<uint64_t>(target);
        if (now != nullptr) now->QuadPart = position_;
        return S_OK;
    }
    // Accepts any size without acting on it: size_ grows through Write alone.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *,
                                     ULARGE_INTEGER *) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    // Reports just the type and the size. The memset leaves the name pointer null, whatever the
    // flag asks for, so the caller has no string to free.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG *stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

private:
    OutputFile *output_;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
};

// Nulls the pointer after dropping the reference, so a second call does nothing. The error paths
// and tiff_release depend on this, as either may meet an object that was never made or is already
// gone.
template <typename T>
void release(T **object) {
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
}

}  // namespace

// Created zeroed by tiff_begin, so a null pointer means "not made yet" and tiff_release can clean
// up after a start that failed at any step.
struct TiffState {
    OutputFile *output;
    // Set only if this writer's CoInitializeEx succeeded, which is when a matching CoUninitialize
    // is owed.
    bool comInitialised;
    IWICImagingFactory *factory;
    OutputStream *stream;
    IWICBitmapEncoder *encoder;
    IWICBitmapFrameEncode *frame;  // the open page
    uint32_t height;
    // Rows of the open page written so far, counted from the top; it must equal height before the
    // page can be committed.
    uint32_t row;
    uint64_t stride;
    TiffCompression compression;
};

namespace {

// A recorded write error comes first, since the encoder's HRESULT would hide the real cause, such
// as a full disk. Otherwise the code is given as eight hex digits: E_FAIL reads 0x80004005.
std::string failure(const TiffState &tiff, const char *what, HRESULT result) {
    if (tiff.output->errorNumber != 0) {
        return "cannot write: " + system_error_text(tiff.output->errorNumber);
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string("the system's TIFF encoder could not ") + what + " (" + code + ")";
}

// The option of the encoder's compression for a page of `bitCount` bits.
WICTiffCompressionOption compression_for(TiffCompression compression, uint16_t bitCount) {
    // The CCITT codings take only 1-bit pages, so under G4 or G3 an 8-bit page gets ZIP, WIC's
    // name for Deflate. LZW and None apply at every depth.
    switch (compression) {
        case TiffCompression::G4:
            return bitCount == 1 ? WICTiffCompressionCCITT4 : WICTiffCompressionZIP;
        case TiffCompression::G3:
            return bitCount == 1 ? WICTiffCompressionCCITT3 : WICTiffCompressionZIP;
        case TiffCompression::Lzw:
            return WICTiffCompressionLZW;
        case TiffCompression::None:
            return WICTiffCompressionNone;
        case TiffCompression::Deflate:
            break;
    }
    return WICTiffCompressionZIP;
}

// Commits the open page, if there is one; with none open, as before the first page, it succeeds at
// once. Whatever the outcome, the frame is released and null afterwards.
bool end_page(TiffState *tiff, std::string *error) {
    if (tiff->frame == nullptr) return true;
    if (tiff->row != tiff->height) {
        *error = "the page ended before its last row";
        release(&tiff->frame);
        return false;
    }
    HRESULT result = tiff->frame->Commit();
    release(&tiff->frame);
    if (FAILED(result)) {
        *error = failure(*tiff, "finish a page", result);
        return false;
    }
    return true;
}

}  // namespace

bool tiff_begin(TiffWriter *writer, OutputFile *output, int threads, TiffCompression compression,
                std::string *error) {
    (void)threads;
    auto *tiff = new (std::nothrow) TiffState{};
    // Stored before anything can fail, so after a false return the caller can still pass the
    // writer to tiff_release, which frees what had been made.
    writer->state = tiff;
    if (tiff == nullptr) {
        *error = "out of memory for the TIFF writer";
        return false;
    }
    tiff->output = output;
    tiff->compression = compression;
    // Jobs run on the pool's threads: each joins the multithreaded apartment.
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE, for a thread already in this apartment, counts as success and needs its own
    // CoUninitialize. A thread in another kind of apartment gives a failure, which isn't fatal
    // here: creating the factory decides.
    tiff->comInitialised = SUCCEEDED(result);
    result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void **>(&tiff->factory));
    if (FAILED(result)) {
        *error = failure(*tiff, "be loaded", result);
        return false;
    }
    result = tiff->factory->CreateEncoder(GUID_ContainerFormatTiff, nullptr, &tiff->encoder);
    if (FAILED(result)) {
        *error = failure(*tiff, "be created", result);
        return false;
    }
    tiff->stream = new (std::nothrow) OutputStream(output);
    if (tiff->stream == nullptr) {
        *error = "out of memory for the TIFF writer";
        return false;
    }
    result = tiff->encoder->Initialize(tiff->stream, WICBitmapEncoderNoCache);
    if (FAILED(result)) {
        *error = failure(*tiff, "start the file", result);
        return false;
    }
    return true;
}

bool tiff_begin_page(TiffWriter *writer, const DibImage &dib, const PageInfo &page,
                     std::string *error) {
    TiffState *tiff = writer->state;
    // The previous page is committed before the next frame is made, so one frame at most is open.
    if (!end_page(tiff, error)) return false;
    IPropertyBag2 *options = nullptr;
    HRESULT result = tiff->encoder->CreateNewFrame(&tiff->frame, &options);
    if (SUCCEEDED(result) && options != nullptr) {
        PROPBAG2 option{};
        option.pstrName = const_cast<LPOLESTR>(L"TiffCompressionMethod");
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_UI1;
        // The option is a single byte (VT_UI1), so the enum value is narrowed to match. It has to
        // be written before the frame's Initialize, which reads the bag.
        value.bVal = static_cast<BYTE>(compression_for(tiff->compression, dib.bitCount));
        // An encoder without the option keeps its own choice.
        options->Write(1, &option, &value);
    }
    if (SUCCEEDED(result)) result = tiff->frame->Initialize(options);
    release(&options);
    if (SUCCEEDED(result)) {
        result = tiff->frame->SetSize(static_cast<UINT>(dib.width), static_cast<UINT>(dib.height));
    }
    // Without a positive resolution both ways, none is set and the encoder's default stands.
    if (SUCCEEDED(result) && page.hDpi > 0 && page.vDpi > 0) {
        result = tiff->frame->SetResolution(page.hDpi, page.vDpi);
    }
    WICPixelFormatGUID wanted = dib.bitCount == 1   ? GUID_WICPixelFormatBlackWhite
                                : dib.bitCount == 4 ? GUID_WICPixelFormat4bppIndexed
                                : dib.bitCount == 8 ? GUID_WICPixelFormat8bppIndexed
                                                    : GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID format = wanted;
    // SetPixelFormat may replace the format with the nearest one the encoder supports and still
    // succeed. WritePixels doesn't convert, so rows in the DIB's layout would then be misread;
    // hence the comparison below.
    if (SUCCEEDED(result)) result = tiff->frame->SetPixelFormat(&format);
    if (SUCCEEDED(result) && !IsEqualGUID(format, wanted)) {
        *error = "the system's TIFF encoder does not take " + std::to_string(dib.bitCount) +
                 "-bit pages as they are";
        release(&tiff->frame);
        return false;
    }
    // Indexed pixels mean nothing without their colours, so the palette goes in before any row.
    // 1-bit pages use the fixed black-and-white format and 24-bit pages hold their colours
    // directly.
    if (SUCCEEDED(result) && (dib.bitCount == 4 || dib.bitCount == 8)) {
        IWICPalette *palette = nullptr;
        Palette colours = palette_of(dib);
        result = tiff->factory->CreatePalette(&palette);
        if (SUCCEEDED(result)) {
            // WICColor is the same 0xAARRGGBB word.
            result = palette->InitializeCustom(colours.argb, colours.count);
        }
        if (SUCCEEDED(result)) result = tiff->frame->SetPalette(palette);
        release(&palette);
    }
    if (FAILED(result)) {
        *error = failure(*tiff, "begin a page", result);
        release(&tiff->frame);
        return false;
    }
    // Set only once the frame is fully ready; tiff_write_band relies on these three and on an open
    // frame, so it may be called only after this function has returned true.
    tiff->height = static_cast<uint32_t>(dib.height);
    tiff->row = 0;
    tiff->stride = dib.stride;
    return true;
}

bool tiff_write_band(TiffWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    TiffState *tiff = writer->state;
    auto stride = static_cast<UINT>(tiff->stride);
    // Counts down without wrapping below zero: for 3 rows k is 2, 1, 0, and for none the loop
    // doesn't run.
    for (uint32_t k = rows; k-- > 0;) {
        // Checked row by row, so the rows that fit are written before the call fails: with 8 of 10
        // rows done, a band of 4 adds two and then stops.
        if (tiff->row == tiff->height) {
            *error = "more rows than the page has";
            return false;
        }
        // Top-down, so the band goes from its last row up.
        HRESULT result = tiff->frame->WritePixels(1, stride, stride,
                                                  const_cast<BYTE *>(band + k * tiff->stride));
        if (FAILED(result)) {
            *error = failure(*tiff, "take a row", result);
            return false;
        }
        ++tiff->row;
    }
    return true;
}

bool tiff_finish(TiffWriter *writer, std::string *error) {
    TiffState *tiff = writer->state;
    if (!end_page(tiff, error)) return false;
    HRESULT result = tiff->encoder->Commit();
    // The recorded error is checked even when Commit succeeds, so a write that failed earlier
    // can't pass for a finished file.
    if (FAILED(result) || tiff->output->errorNumber != 0) {
        *error = failure(*tiff, "finish the file", result);
        return false;
    }
    return true;
}

// Frees in reverse order of dependence: page, encoder, the stream it writes to, then the factory.
// CoUninitialize follows the last Release, and must run on the thread that called tiff_begin, as
// COM initialisation is per thread. The OutputFile is left to its owner.
void tiff_release(TiffWriter *writer) {
    TiffState *tiff = writer->state;
    if (tiff == nullptr) return;
    release(&tiff->frame);
    release(&tiff->encoder);
    release(&tiff->stream);
    release(&tiff->factory);
    if (tiff->comInitialised) CoUninitialize();
    delete tiff;
    writer->state = nullptr;
}
