// The decoder's frames: a page's size, format, resolution and palette as the
// host layer describes it, and its pixels read row by row into the caller's
// rectangle.
#include "frame.h"

#include <new>
#include <string>
#include <vector>

#include "com_error.h"
#include "com_object.h"
#include "frame_logic.h"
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

const GUID &pixel_format_guid(FramePixelFormat format) {
    switch (format) {
        case FramePixelFormat::Indexed1:
            return GUID_WICPixelFormat1bppIndexed;
        case FramePixelFormat::Indexed4:
            return GUID_WICPixelFormat4bppIndexed;
        case FramePixelFormat::Indexed8:
            return GUID_WICPixelFormat8bppIndexed;
        default:
            return GUID_WICPixelFormat24bppBGR;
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
        FrameSize size = frame_size(image_.dib);
        *width = size.width;
        *height = size.height;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID *format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = pixel_format_guid(frame_pixel_format(image_.dib));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double *dpiX, double *dpiY) override {
        if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
        FrameResolution resolution = frame_resolution(image_.dib);
        *dpiX = resolution.dpiX;
        *dpiY = resolution.dpiY;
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
    FrameRegion asked{};
    if (rect != nullptr) asked = FrameRegion{rect->X, rect->Y, rect->Width, rect->Height};
    FrameRegion chosen{};
    switch (check_copy(image_.dib, rect != nullptr ? &asked : nullptr, stride, bufferSize, buffer,
                       &chosen)) {
        case CopyCheck::InvalidArgument:
            return E_INVALIDARG;
        case CopyCheck::BufferTooSmall:
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        case CopyCheck::Nothing:
            return S_OK;
        case CopyCheck::Copy:
            break;
    }
    EnterCriticalSection(&lock_);
    RowCopy copy = copy_rows(api_, image_, chosen, stride, buffer, &row_);
    LeaveCriticalSection(&lock_);
    switch (copy.outcome) {
        case CopyOutcome::OutOfMemory:
            return E_OUTOFMEMORY;
        case CopyOutcome::FilterFailed:
            return filter_failure(api_, copy.status);
        case CopyOutcome::Done:
            break;
    }
    return S_OK;
}

}  // namespace

HRESULT create_frame(IUnknown *decoder, const FilterApi &api, OpenImage *image,
                     IWICBitmapFrameDecode **frame) {
    // What every host refuses, before a caller sizes a bitmap for the frame.
    std::string message;
    uint32_t status = ST_OK;
    PageRefusal refusal = check_frame_page(api, *image, &message, &status);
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
