// Pages of the decoder's stream opened and closed through the host layer.
#include "page.h"

#include <wincodec.h>

#include <string>

#include "com_error.h"
#include "frame_logic.h"
#include "module.h"

namespace {

// Turns host-layer outcomes into HRESULTs with an error text and keeps the module's count of open
// images in step. open_page counts an image once it has opened; close_page uncounts it if the
// handle is set, then empties the record, so a second close changes nothing. failure_code maps
// None to a bad image too, so open_page tests for None first.
HRESULT failure_code(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::OutOfMemory:
            return E_OUTOFMEMORY;
        case OpenFailure::UnsupportedFormat:
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        default:
            return WINCODEC_ERR_BADIMAGE;
    }
}

}  // namespace

HRESULT filter_failure(const FilterApi &api, uint32_t status) {
    return fail_with(failure_code(status_failure(status)), filter_error(api));
}

HRESULT open_page(const FilterApi &api, SharedStream *shared, int32_t page, OpenImage *image) {
    std::string error;
    OpenFailure failure =
        open_stream_page(api, shared_read_at, shared, shared->size, page, image, &error);
    if (failure != OpenFailure::None) return fail_with(failure_code(failure), error);
    // Counted after the failure return, so a failed open needs no close_page.
    module_image_opened();
    return S_OK;
}

void close_page(const FilterApi &api, OpenImage *image) {
    if (image->handle != nullptr) {
        image_close(api, image);  // closes the file too
        module_image_closed();
    }
    *image = OpenImage{};
}
