// Pages of the decoder's stream opened and closed through the host layer.
#include "page.h"

#include <wincodec.h>

#include <string>

#include "com_error.h"
#include "module.h"

namespace {

HRESULT status_code(uint32_t status) {
    return status == ST_NOMEM ? E_OUTOFMEMORY : WINCODEC_ERR_BADIMAGE;
}

// Why the host layer could not open or select a page: a filter call failed
// (or memory ran out), the page was described but the filter counts no
// pages, or the filter describes a bitmap the host layer does not take.
HRESULT open_failure(const OpenImage &image, const std::string &error) {
    if (image.failedStatus != ST_OK) return fail_with(status_code(image.failedStatus), error);
    if (image.described) return fail_with(WINCODEC_ERR_BADIMAGE, error);
    return fail_with(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, error);
}

}  // namespace

HRESULT filter_failure(const FilterApi &api, uint32_t status) {
    return fail_with(status_code(status), filter_error(api));
}

HRESULT open_page(const FilterApi &api, SharedStream *shared, int32_t page, OpenImage *image) {
    std::string error;
    if (!image_open_reader(api, shared_read_at, shared, shared->size, kStreamBufferBytes, image,
                           &error)) {
        return open_failure(*image, error);
    }
    module_image_opened();
    if (!image_select(api, image, page, &error)) {
        HRESULT result = open_failure(*image, error);
        close_page(api, image);
        return result;
    }
    return S_OK;
}

void close_page(const FilterApi &api, OpenImage *image) {
    if (image->handle != nullptr) {
        image_close(api, image);  // closes the file too
        module_image_closed();
    }
    *image = OpenImage{};
}
