// The IWICBitmapDecoder of PCX images and DCX containers: the stream, its
// pages counted once, and a frame per page opened through the host layer.
#include "decoder.h"

#include <wincodec.h>

#include <new>
#include <string>

#include "com_error.h"
#include "com_object.h"
#include "frame.h"
#include "frame_logic.h"
#include "identity.h"
#include "module.h"
#include "no_extras.h"
#include "page.h"
#include "stream_procs.h"

namespace {

// Opens a stream once, then hands out a separate filter image for each frame asked for. Initialize
// measures and recognises the stream, opens page 0 to learn the page count and parks that image in
// `spare_`; GetFrame passes it on or opens another page over the same `shared_` stream. Both run
// under `lock_`, and GetFrame and GetFrameCount refuse to work until Initialize has succeeded.
// Frames hold a reference on the decoder, so the stream record they read through outlives them.
class Decoder final : public ComObject<IWICBitmapDecoder> {
public:
    explicit Decoder(const FilterApi &api) : api_(api) {
        InitializeCriticalSection(&lock_);
        // The reset has to come before the section is initialised: assigning the struct afterwards
        // would overwrite a live lock.
        shared_ = SharedStream{};
        InitializeCriticalSection(&shared_.lock);
        module_object_added();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        return query(iid, out, {&IID_IWICBitmapDecoder}, E_INVALIDARG);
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
    ~Decoder() override {
        // The spare image reads through `shared_`, so it is closed before the stream and the lock
        // go. No frame can still be using them, as each holds a reference on this decoder.
        close_page(api_, &spare_);
        if (shared_.stream != nullptr) shared_.stream->Release();
        DeleteCriticalSection(&shared_.lock);
        DeleteCriticalSection(&lock_);
        module_object_removed();
    }
    HRESULT open_stream(IStream *stream);

    const FilterApi &api_;
    CRITICAL_SECTION lock_;  // Initialize and GetFrame
    bool initialized_ = false;
    SharedStream shared_;
    int32_t pageCount_ = 0;
    OpenImage spare_{};  // page 0 as Initialize opened it, for the first GetFrame(0)
};

HRESULT Decoder::QueryCapability(IStream *stream, DWORD *capability) {
    if (stream == nullptr || capability == nullptr) return E_INVALIDARG;
    *capability = 0;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER was{};
    // A seek of zero from the current position moves nothing and only reports where the caller's
    // stream stands.
    HRESULT result = stream->Seek(zero, STREAM_SEEK_CUR, &was);
    if (FAILED(result)) return result;
    uint8_t probe[4] = {};
    ULONG got = 0;
    result = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(result)) result = stream->Read(probe, sizeof probe, &got);
    LARGE_INTEGER back;
    back.QuadPart = static_cast<LONGLONG>(was.QuadPart);
    // Puts the caller's position back even when the probe failed; this seek's own result is
    // dropped so that `result` still tells how the probe went.
    stream->Seek(back, STREAM_SEEK_SET, nullptr);
    if (FAILED(result)) return result;
    // A stream shorter than four bytes, or one the filter does not know, is no error: the
    // capability stays 0 and the call succeeds.
    if (got == sizeof probe && api_.verify_img(probe) == 1) {
        *capability = WICBitmapDecoderCapabilityCanDecodeAllImages |
                      WICBitmapDecoderCapabilityCanDecodeSomeImages;
    }
    return S_OK;
}

HRESULT Decoder::Initialize(IStream *stream, WICDecodeOptions) {
    if (stream == nullptr) return E_INVALIDARG;
    EnterCriticalSection(&lock_);
    // Only a successful open sets `initialized_`, so a second Initialize is refused after success
    // but may be tried again after a failure.
    HRESULT result = initialized_ ? WINCODEC_ERR_WRONGSTATE : open_stream(stream);
    LeaveCriticalSection(&lock_);
    return result;
}

// Takes `stream` when the filter knows it and its page 0 opens; page 0 is
// kept for the first GetFrame(0).
HRESULT Decoder::open_stream(IStream *stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    HRESULT result = stream->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(result)) return result;
    // Equality counts as too large as well, so an accepted size is always below TSFL_SEEK_FAILED.
    if (end.QuadPart >= TSFL_SEEK_FAILED) {
        return fail_with(WINCODEC_ERR_BADIMAGE, "the stream is larger than 4 GiB");
    }
    // The stream and its size are stored before anything is checked, because both the recognition
    // and the page open read through `&shared_`.
    stream->AddRef();
    shared_.stream = stream;
    shared_.size = end.QuadPart;
    std::string message;
    if (!stream_recognised(api_, shared_read_at, &shared_, &message)) {
        result = fail_with(WINCODEC_ERR_UNKNOWNIMAGEFORMAT, message);
    } else {
        result = open_page(api_, &shared_, 0, &spare_);
    }
    if (FAILED(result)) {
        // Clearing the pointer along with the reference keeps the destructor from releasing the
        // stream a second time.
        shared_.stream = nullptr;
        stream->Release();
        return result;
    }
    pageCount_ = spare_.pageCount;
    initialized_ = true;
    return S_OK;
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
        // The caller's pointer carries its own reference from QueryInterface, so the component and
        // the factory are released whether or not it succeeded.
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
    OpenImage image{};
    if (!initialized_) {
        result = WINCODEC_ERR_NOTINITIALIZED;
    } else if (index >= static_cast<UINT>(pageCount_)) {
        result = WINCODEC_ERR_FRAMEMISSING;
    } else if (index == 0 && spare_.handle != nullptr) {
        // Ownership moves to the local image. Emptying `spare_` keeps the destructor from closing
        // it too, and its null handle makes a later GetFrame(0) open page 0 afresh.
        image = spare_;
        spare_ = OpenImage{};
    } else {
        result = open_page(api_, &shared_, static_cast<int32_t>(index), &image);
    }
    LeaveCriticalSection(&lock_);
    if (FAILED(result)) return result;
    // Runs outside the lock, since the image is now this call's alone. create_frame closes it on
    // failure, so nothing is left to clean up here.
    return create_frame(this, api_, &image, frame);
}

}  // namespace

HRESULT create_decoder(REFIID iid, void **out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    std::string error;
    const FilterApi *api = shared_filter(&error);
    if (api == nullptr) return fail_with(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), error);
    auto *decoder = new (std::nothrow) Decoder(*api);
    if (decoder == nullptr) return E_OUTOFMEMORY;
    HRESULT result = decoder->QueryInterface(iid, out);
    // Gives up the creator's reference: the one QueryInterface handed out keeps the decoder alive,
    // and if the interface was refused the decoder is destroyed here.
    decoder->Release();
    return result;
}
