// The decoder's frames: a page's size, format, resolution and palette as the
// host layer describes it, and its pixels read row by row into the caller's
// rectangle.
#include "frame.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "com_error.h"
#include "com_object.h"
#include "module.h"
#include "no_extras.h"
#include "page.h"
#include "page_rules.h"
#include "palette.h"

namespace {

// A WIC decoder has no one to tell a warning but the debugger's log
// (OutputDebugString), where DebugView and debuggers show it.
void log_warning(const std::string &warning) {
    if (warning.empty()) return;
    std::string line = "tspcxwic: " + warning + "\n";
    OutputDebugStringA(line.c_str());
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

class Frame final : public ComObject<IWICBitmapFrameDecode> {
public:
    Frame(IUnknown *decoder, const FilterApi &api, const OpenImage &image);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        return query(iid, out, {&IID_IWICBitmapSource, &IID_IWICBitmapFrameDecode}, E_INVALIDARG);
    }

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
    // The header's whole dots per inch (from the DIB's pixels per metre); a
    // page without a resolution gets WIC's usual 96.
    HRESULT STDMETHODCALLTYPE GetResolution(double *dpiX, double *dpiY) override {
        if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
        int32_t across = whole_dpi(image_.dib.xPelsPerMeter);
        int32_t down = whole_dpi(image_.dib.yPelsPerMeter);
        *dpiX = across > 0 ? across : 96.0;
        *dpiY = down > 0 ? down : 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette *palette) override {
        if (palette == nullptr) return E_INVALIDARG;
        Palette colours = palette_of(image_.dib);  // WICColor is 0xAARRGGBB
        if (colours.count == 0) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        return palette->InitializeCustom(colours.argb, colours.count);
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
    ~Frame() override;
    HRESULT read_rows(const WICRect &rect, UINT stride, BYTE *buffer);

    IUnknown *decoder_;
    const FilterApi &api_;
    OpenImage image_;
    CRITICAL_SECTION lock_;     // one CopyPixels at a time on the image
    std::vector<uint8_t> row_;  // a row's bytes where the columns do not start on one
};

Frame::Frame(IUnknown *decoder, const FilterApi &api, const OpenImage &image)
    : decoder_(decoder), api_(api), image_(image) {
    decoder_->AddRef();
    InitializeCriticalSection(&lock_);
    module_object_added();
}

Frame::~Frame() {
    close_page(api_, &image_);
    DeleteCriticalSection(&lock_);
    decoder_->Release();
    module_object_removed();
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
    uint32_t ratio = exact_start_ratio(image_.facts.bitsPerPixel, image_.facts.planes);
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

}  // namespace

HRESULT create_frame(IUnknown *decoder, const FilterApi &api, OpenImage *image,
                     IWICBitmapFrameDecode **frame) {
    // What every host refuses, before a caller sizes a bitmap for the frame.
    std::string message;
    uint32_t status = ST_OK;
    PageRefusal refusal = check_page(api, *image, PageRules{false, false}, &message, &status);
    if (refusal != PageRefusal::None) {
        close_page(api, image);
        return refusal == PageRefusal::ShortData ? filter_failure(api, status)
                                                 : fail_with(WINCODEC_ERR_BADHEADER, message);
    }
    // The file's warning goes with its first frame, the page's with each.
    if (image->current == 0) log_warning(directory_warning(image->pageCount));
    log_warning(colour_table_warning(image->facts));
    auto *made = new (std::nothrow) Frame(decoder, api, *image);
    if (made == nullptr) {
        close_page(api, image);
        return E_OUTOFMEMORY;
    }
    *image = OpenImage{};  // the frame's now
    *frame = made;
    return S_OK;
}
