#include "decoder.h"

#include <wincodec.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dib.h"
#include "image.h"
#include "identity.h"
#include "module.h"
#include "stream_procs.h"

namespace {

// A page opened through the filter: the image, its file over the decoder's
// stream, the DIB the filter describes and the header's layout.
struct FilterImage {
    TSFLIMAGE handle;
    InputFile *file;  // the filter's from TSFLinit_image on
    DibImage dib;
    uint8_t bitsPerPixel;
    uint8_t planes;
    int32_t pageCount;
};

// The filter's failure as a WIC code, with its message as the error text.
// What a decoder and its frames answer for the pieces a PCX has none of:
// metadata, colour profiles and a thumbnail of its own.
HRESULT no_metadata(IWICMetadataQueryReader **reader) {
    if (reader == nullptr) return E_INVALIDARG;
    *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT no_colour_contexts(UINT *actual) {
    if (actual == nullptr) return E_INVALIDARG;
    *actual = 0;
    return S_OK;
}

HRESULT no_thumbnail(IWICBitmapSource **thumbnail) {
    if (thumbnail == nullptr) return E_INVALIDARG;
    *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

HRESULT filter_failure(const FilterApi &api, uint32_t status) {
    HRESULT result = status == ST_NOMEM ? E_OUTOFMEMORY : WINCODEC_ERR_BADIMAGE;
    return fail_with(result, filter_error(api));
}

void close_image(const FilterApi &api, FilterImage *image) {
    if (image->handle != nullptr) {
        api.close_image(image->handle);  // closes the file too
        module_image_closed();
    }
    *image = FilterImage{};
}

// Opens the stream through the filter and describes `page`.
HRESULT open_page(const FilterApi &api, SharedStream *shared, int32_t page, FilterImage *image) {
    *image = FilterImage{};
    InputFile *file = stream_file_open(shared);
    if (file == nullptr) return E_OUTOFMEMORY;
    uint32_t status = api.init_image(reinterpret_cast<uintptr_t>(file), &image->handle,
                                     reinterpret_cast<TSFLFILE>(file), 0, 0, input_reader_procs());
    if (status != ST_OK) {
        // The filter has closed the file, except when it refused the call.
        if (status == ST_BADPTR) input_close(file);
        image->handle = nullptr;
        return filter_failure(api, status);
    }
    module_image_opened();
    image->file = file;
    if (page != 0 && (status = api.set_page(image->handle, page)) != ST_OK) {
        HRESULT result = filter_failure(api, status);
        close_image(api, image);
        return result;
    }
    IMAGEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    if ((status = api.build_dib_head(image->handle, &desc)) != ST_OK) {
        HRESULT result = filter_failure(api, status);
        close_image(api, image);
        return result;
    }
    std::string error;
    bool known = desc.dibHeader != nullptr && read_dib_header(desc.dibHeader, &image->dib, &error);
    free_dib_header(api, desc.dibHeader);
    if (!known) {
        close_image(api, image);
        return fail_with(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, error);
    }
    image->pageCount = desc.pageCount;
    PageFacts facts = page_facts(*file);  // zeros when the header was not read whole
    image->bitsPerPixel = facts.bitsPerPixel;
    image->planes = facts.planes;
    return S_OK;
}

const GUID &pixel_format(uint16_t bitCount) {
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

// DIB bytes made from one byte of each plane, where the filter's starting
// byte (a DIB byte, divided by a divisor of the header's) lands exactly on
// the DIB byte asked for; 0 where it does not. One plane is copied byte for
// byte; three or four planes below 24 bits give four bytes of 4-bit pixels
// per plane byte, three 8-bit planes three bytes of 24-bit pixels.
uint32_t exact_start_ratio(uint8_t bitsPerPixel, uint8_t planes) {
    if (planes == 1) return 1;
    uint32_t depth = static_cast<uint32_t>(bitsPerPixel) * planes;
    if ((planes == 3 || planes == 4) && depth < 24) return 4;
    if (planes == 3 && bitsPerPixel == 8) return 3;
    return 0;
}

// Copies `bits` bits from `source`, starting `shift` bits in, to `dest`.
void copy_bits(const uint8_t *source, size_t sourceBytes, uint64_t shift, uint8_t *dest,
               uint64_t bits) {
    size_t skip = static_cast<size_t>(shift / 8);
    unsigned left = static_cast<unsigned>(shift % 8);
    size_t count = static_cast<size_t>((bits + 7) / 8);
    if (left == 0) {
        std::memcpy(dest, source + skip, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        size_t at = skip + i;
        unsigned high = source[at];
        unsigned low = at + 1 < sourceBytes ? source[at + 1] : 0;
        dest[i] = static_cast<uint8_t>(high << left | low >> (8 - left));
    }
}

class Decoder;

class Frame final : public IWICBitmapFrameDecode {
public:
    Frame(Decoder *decoder, const FilterApi &api, const FilterImage &image);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IWICBitmapSource ||
            iid == IID_IWICBitmapFrameDecode) {
            *out = static_cast<IWICBitmapFrameDecode *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override;

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE GetSize(UINT *width, UINT *height) override {
        if (width == nullptr || height == nullptr) return E_INVALIDARG;
        *width = static_cast<UINT>(image_.dib.width);
        *height = static_cast<UINT>(image_.dib.height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID *format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = pixel_format(image_.dib.bitCount);
        return S_OK;
    }
    // From the DIB's pixels per metre; a page without a resolution gets
    // WIC's usual 96 dots per inch.
    HRESULT STDMETHODCALLTYPE GetResolution(double *dpiX, double *dpiY) override {
        if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
        *dpiX = image_.dib.xPelsPerMeter > 0 ? image_.dib.xPelsPerMeter * 0.0254 : 96.0;
        *dpiY = image_.dib.yPelsPerMeter > 0 ? image_.dib.yPelsPerMeter * 0.0254 : 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette *palette) override {
        if (palette == nullptr) return E_INVALIDARG;
        uint32_t count = image_.dib.colourCount;
        if (count == 0) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        WICColor colours[256];
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *quad = image_.dib.colourTable + 4 * i;  // blue, green, red
            colours[i] = 0xFF000000u | static_cast<WICColor>(quad[2]) << 16 |
                         static_cast<WICColor>(quad[1]) << 8 | quad[0];
        }
        return palette->InitializeCustom(colours, count);
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect *rect, UINT stride, UINT bufferSize,
                                         BYTE *buffer) override;

    // IWICBitmapFrameDecode: no metadata, colour contexts or thumbnail.
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader **reader) override {
        return no_metadata(reader);
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext **, UINT *actual) override {
        return no_colour_contexts(actual);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource **thumbnail) override {
        return no_thumbnail(thumbnail);
    }

private:
    ~Frame();
    HRESULT read_rows(const WICRect &rect, UINT stride, BYTE *buffer);

    LONG refs_ = 1;
    Decoder *decoder_;
    const FilterApi &api_;
    FilterImage image_;
    CRITICAL_SECTION lock_;     // one CopyPixels at a time on the image
    std::vector<uint8_t> row_;  // a row's bytes where the columns do not start on one
};

class Decoder final : public IWICBitmapDecoder {
public:
    explicit Decoder(const FilterApi &api) : api_(api) {
        InitializeCriticalSection(&lock_);
        shared_ = SharedStream{};
        InitializeCriticalSection(&shared_.lock);
        module_object_added();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IWICBitmapDecoder) {
            *out = static_cast<IWICBitmapDecoder *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream *stream, DWORD *capability) override;
    HRESULT STDMETHODCALLTYPE Initialize(IStream *stream, WICDecodeOptions options) override;
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID *format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = kContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo **info) override;
    // The pages carry their palettes; the container has none.
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette *palette) override {
        if (palette == nullptr) return E_INVALIDARG;
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader **reader) override {
        return no_metadata(reader);
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource **preview) override {
        if (preview == nullptr) return E_INVALIDARG;
        *preview = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext **, UINT *actual) override {
        return no_colour_contexts(actual);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource **thumbnail) override {
        return no_thumbnail(thumbnail);
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT *count) override {
        if (count == nullptr) return E_INVALIDARG;
        if (!initialized_) return WINCODEC_ERR_NOTINITIALIZED;
        *count = static_cast<UINT>(pageCount_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode **frame) override;

private:
    ~Decoder() {
        close_image(api_, &spare_);
        if (shared_.stream != nullptr) shared_.stream->Release();
        DeleteCriticalSection(&shared_.lock);
        DeleteCriticalSection(&lock_);
        module_object_removed();
    }

    LONG refs_ = 1;
    const FilterApi &api_;
    CRITICAL_SECTION lock_;  // Initialize and GetFrame
    bool initialized_ = false;
    SharedStream shared_;
    int32_t pageCount_ = 0;
    FilterImage spare_{};  // page 0 as Initialize opened it, for the first GetFrame(0)
};

Frame::Frame(Decoder *decoder, const FilterApi &api, const FilterImage &image)
    : decoder_(decoder), api_(api), image_(image) {
    decoder_->AddRef();
    InitializeCriticalSection(&lock_);
    module_object_added();
}

Frame::~Frame() {
    close_image(api_, &image_);
    DeleteCriticalSection(&lock_);
    decoder_->Release();
    module_object_removed();
}

ULONG Frame::Release() {
    ULONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
}

HRESULT Frame::CopyPixels(const WICRect *rect, UINT stride, UINT bufferSize, BYTE *buffer) {
    const DibImage &dib = image_.dib;
    WICRect whole = {0, 0, dib.width, dib.height};
    const WICRect &r = rect != nullptr ? *rect : whole;
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || int64_t{r.X} + r.Width > dib.width ||
        int64_t{r.Y} + r.Height > dib.height) {
        return E_INVALIDARG;
    }
    if (r.Width == 0 || r.Height == 0) return S_OK;
    if (buffer == nullptr) return E_INVALIDARG;
    uint64_t rowBytes = (static_cast<uint64_t>(r.Width) * dib.bitCount + 7) / 8;
    if (stride < rowBytes) return E_INVALIDARG;
    if (static_cast<uint64_t>(stride) * (r.Height - 1) + rowBytes > bufferSize) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    EnterCriticalSection(&lock_);
    HRESULT result = read_rows(r, stride, buffer);
    LeaveCriticalSection(&lock_);
    return result;
}

// Positions at the rectangle's first row and reads it row by row, each
// straight into its place in the caller's buffer: one row per call, so the
// filter's bottom-up order needs no flip. Where the columns start on a byte
// the filter's starting byte skips the columns before them; otherwise a row
// is read from the nearest byte before them and shifted into place.
HRESULT Frame::read_rows(const WICRect &r, UINT stride, BYTE *buffer) {
    const DibImage &dib = image_.dib;
    uint32_t status = api_.set_row(image_.handle, static_cast<uint32_t>(r.Y));
    if (status != ST_OK) return filter_failure(api_, status);

    uint64_t bitStart = static_cast<uint64_t>(r.X) * dib.bitCount;
    uint64_t bits = static_cast<uint64_t>(r.Width) * dib.bitCount;
    auto rowBytes = static_cast<uint32_t>((bits + 7) / 8);
    uint32_t ratio = exact_start_ratio(image_.bitsPerPixel, image_.planes);
    uint64_t startByte = ratio == 0 ? 0 : bitStart / 8 / ratio * ratio;
    uint64_t shift = bitStart - startByte * 8;
    uint32_t readBytes = rowBytes;
    if (shift != 0) {
        // Whole groups of four bytes from the starting byte, within the row.
        uint64_t reach = (bitStart + bits + 7) / 8 - startByte;
        reach = (reach + 3) / 4 * 4;
        if (reach > dib.stride - startByte) reach = dib.stride - startByte;
        readBytes = static_cast<uint32_t>(reach);
        if (row_.size() < readBytes) {
            try {
                row_.resize(readBytes);
            } catch (const std::bad_alloc &) {
                return E_OUTOFMEMORY;
            }
        }
    }
    for (INT y = 0; y < r.Height; ++y) {
        BYTE *dest = buffer + static_cast<size_t>(stride) * y;
        // The filter leaves bytes a short line does not reach as they were.
        uint8_t *into = shift == 0 ? dest : row_.data();
        std::memset(into, 0, readBytes);
        status = api_.read_rows(image_.handle, into, 1, readBytes, static_cast<uint32_t>(startByte),
                                nullptr);
        if (status != ST_OK) return filter_failure(api_, status);
        if (shift != 0) copy_bits(row_.data(), readBytes, shift, dest, bits);
    }
    return S_OK;
}

HRESULT Decoder::QueryCapability(IStream *stream, DWORD *capability) {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER was{};
    HRESULT result = stream->Seek(zero, STREAM_SEEK_CUR, &was);
    if (FAILED(result)) return result;
    uint8_t probe[4] = {};
    ULONG got = 0;
    result = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(result)) result = stream->Read(probe, sizeof probe, &got);
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(was.QuadPart);
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    if (FAILED(result)) return result;
    if (got == sizeof probe && api_.verify_img(probe) == 1) {
        *capability = WICBitmapDecoderCapabilityCanDecodeAllImages |
                      WICBitmapDecoderCapabilityCanDecodeSomeImages;
    }
    return S_OK;
}

HRESULT Decoder::Initialize(IStream *stream, WICDecodeOptions) {
    if (stream == nullptr) return E_INVALIDARG;
    EnterCriticalSection(&lock_);
    HRESULT result = S_OK;
    if (initialized_) {
        result = WINCODEC_ERR_WRONGSTATE;
    } else {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end{};
        result = stream->Seek(zero, STREAM_SEEK_END, &end);
        if (SUCCEEDED(result) && end.QuadPart >= TSFL_SEEK_FAILED) {
            result = fail_with(WINCODEC_ERR_BADIMAGE, "the stream is larger than 4 GiB");
        }
        if (SUCCEEDED(result)) {
            stream->AddRef();
            shared_.stream = stream;
            shared_.size = end.QuadPart;
            uint8_t probe[4] = {};
            if (shared_read_at(&shared_, 0, probe, sizeof probe) != sizeof probe ||
                api_.verify_img(probe) != 1) {
                result = WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
            } else {
                result = open_page(api_, &shared_, 0, &spare_);
            }
            if (SUCCEEDED(result) && spare_.pageCount <= 0) {
                close_image(api_, &spare_);
                result = fail_with(WINCODEC_ERR_BADIMAGE, "the filter reports no pages");
            }
            if (SUCCEEDED(result)) {
                pageCount_ = spare_.pageCount;
                initialized_ = true;
            } else {
                shared_.stream = nullptr;
                stream->Release();
            }
        }
    }
    LeaveCriticalSection(&lock_);
    return result;
}

HRESULT Decoder::GetDecoderInfo(IWICBitmapDecoderInfo **info) {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory *factory = nullptr;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
    if (FAILED(result)) return result;
    IWICComponentInfo *component = nullptr;
    result = factory->CreateComponentInfo(kDecoderClsid, &component);
    if (SUCCEEDED(result)) {
        result =
            component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void **>(info));
        component->Release();
    }
    factory->Release();
    return result;
}

HRESULT Decoder::GetFrame(UINT index, IWICBitmapFrameDecode **frame) {
    if (frame == nullptr) return E_INVALIDARG;
    *frame = nullptr;
    EnterCriticalSection(&lock_);
    HRESULT result = S_OK;
    FilterImage image{};
    if (!initialized_) {
        result = WINCODEC_ERR_NOTINITIALIZED;
    } else if (index >= static_cast<UINT>(pageCount_)) {
        result = WINCODEC_ERR_FRAMEMISSING;
    } else if (index == 0 && spare_.handle != nullptr) {
        image = spare_;
        spare_ = FilterImage{};
    } else {
        result = open_page(api_, &shared_, static_cast<int32_t>(index), &image);
    }
    LeaveCriticalSection(&lock_);
    if (FAILED(result)) return result;
    if (image.dib.width <= 0 || image.dib.height <= 0) {
        close_image(api_, &image);
        return fail_with(WINCODEC_ERR_BADHEADER, "the page describes no image");
    }
    auto *made = new (std::nothrow) Frame(this, api_, image);
    if (made == nullptr) {
        close_image(api_, &image);
        return E_OUTOFMEMORY;
    }
    *frame = made;
    return S_OK;
}

}  // namespace

HRESULT create_decoder(REFIID iid, void **out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    std::string error;
    const FilterApi *api = module_filter(&error);
    if (api == nullptr) return fail_with(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), error);
    auto *decoder = new (std::nothrow) Decoder(*api);
    if (decoder == nullptr) return E_OUTOFMEMORY;
    HRESULT result = decoder->QueryInterface(iid, out);
    decoder->Release();
    return result;
}
