#include "image.h"

#include <cerrno>
#include <cstring>

#include "output_file.h"

namespace {

// TSFLverify_img looks at the first bytes only; a header's worth is read.
constexpr uint32_t kProbeBytes = kPcxHeaderSize;

// Builds the DIB header of the current page, copies it and releases the
// filter's block.
bool describe(const FilterApi &api, OpenImage *image, std::string *error) {
    image->described = false;
    IMAGEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    if (api.build_dib_head(image->handle, &desc) != ST_OK) {
        *error = filter_error(api);
        return false;
    }
    bool ok = desc.dibHeader != nullptr && read_dib_header(desc.dibHeader, &image->dib, error);
    if (desc.dibHeader == nullptr) {
        *error = "the filter handed over no DIB header";
    }
    free_dib_header(api, desc.dibHeader);
    image->pageCount = desc.pageCount;
    image->facts = page_facts(*image->file);
    image->described = ok;
    return ok;
}

}  // namespace

bool image_open(const FilterApi &api, const Source &source, OpenImage *image, std::string *error) {
    *image = OpenImage{};
    InputFile *input = input_open(source.path.c_str());
    if (input == nullptr) {
        *error = "cannot open: " + system_error_text(errno);
        return false;
    }
    uint8_t probe[kProbeBytes] = {};
    uint32_t got = input_read(input, probe, kProbeBytes);
    if (got < 4 || api.verify_img(probe) != 1) {
        input_close(input);
        *error = "not a PCX or DCX file";
        return false;
    }
    input_seek(input, 0, TSFL_SEEK_SET);
    // From here on the file belongs to the filter, which closes it on failure.
    uint32_t status =
        api.init_image(reinterpret_cast<uintptr_t>(source.path.c_str()), &image->handle,
                       reinterpret_cast<TSFLFILE>(input), 0, 0, input_procs());
    if (status != ST_OK) {
        *error = filter_error(api);
        image->handle = nullptr;
        return false;
    }
    image->file = input;
    if (!describe(api, image, error) || image->pageCount <= 0) {
        if (image->pageCount <= 0) {
            *error = "the filter reports no pages";
        }
        image_close(api, image);
        return false;
    }
    return true;
}

bool image_select(const FilterApi &api, OpenImage *image, int32_t page, std::string *error) {
    if (page == image->current && image->described) {
        return true;
    }
    image->current = page;
    if (api.set_page(image->handle, page) != ST_OK) {
        image->described = false;
        image->facts = page_facts(*image->file);
        *error = filter_error(api);
        return false;
    }
    return describe(api, image, error);
}

void image_close(const FilterApi &api, OpenImage *image) {
    if (image->handle != nullptr) {
        api.close_image(image->handle);
    }
    image->handle = nullptr;
    image->file = nullptr;
}

std::string page_label(const std::string &name, int32_t pageCount, int32_t page) {
    return pageCount > 1 ? name + ": page " + std::to_string(page + 1) : name;
}
