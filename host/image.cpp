// Images opened through the filter over a file, bytes in memory or a host's
// stream, and their pages made current and described (image.h).
#include "image.h"

#include <cerrno>
#include <cstring>

#include "page_rules.h"
#include "system.h"

namespace {

// TSFLverify_img looks at the first bytes only; a header's worth is read.
constexpr uint32_t kProbeBytes = kPcxHeaderSize;

// Builds the DIB header of the current page, copies it and releases the
// filter's block.
bool describe(const FilterApi &api, OpenImage *image, std::string *error) {
    image->described = false;
    IMAGEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    uint32_t status = api.build_dib_head(image->handle, &desc);
    if (status != ST_OK) {
        image->failedStatus = status;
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
    settle_colours(image->facts, image->dib.colourTable);
    image->described = ok;
    return ok;
}

// Asks the filter whether the stream holds PCX or DCX, and hands it over.
bool open_stream(const FilterApi &api, InputFile *input, uintptr_t source, const IOPROCS *procs,
                 OpenImage *image, std::string *error) {
    uint8_t probe[kProbeBytes] = {};
    uint32_t got = input_read(input, probe, kProbeBytes);
    if (got < 4 || api.verify_img(probe) != 1) {
        input_close(input);
        *error = unrecognised_file_message(probe, got);
        return false;
    }
    input_seek(input, 0, TSFL_SEEK_SET);
    uint64_t size = input->size;  // the filter closes the file when it fails
    // From here on the file belongs to the filter, which closes it on failure,
    // except when it refuses the call (ST_BADPTR): then it is still ours.
    uint32_t status =
        api.init_image(source, &image->handle, reinterpret_cast<TSFLFILE>(input), 0, 0, procs);
    if (status != ST_OK) {
        if (status == ST_BADPTR) {
            input_close(input);
        }
        image->failedStatus = status;
        std::string dcx = status == ST_BADFILE ? dcx_open_message(probe, got, size) : "";
        *error = dcx.empty() ? filter_error(api) : dcx;
        image->handle = nullptr;
        return false;
    }
    image->file = input;
    // A page 0 that cannot be described keeps the message of why.
    if (!describe(api, image, error)) {
        image_close(api, image);
        return false;
    }
    if (image->pageCount <= 0) {
        *error = "the filter reports no pages";
        image_close(api, image);
        return false;
    }
    return true;
}

}  // namespace

PageFacts page_facts(const InputFile &input) {
    PageFacts facts{};
    facts.position = input.headerPosition;
    facts.read = input.headerSeen;
    if (!facts.read) {
        return facts;
    }
    PCXHEADER header = pcx_header_from_bytes(input.header);
    facts.version = header.version;
    facts.bitsPerPixel = header.bitsPerPixel;
    facts.planes = header.nPlanes;
    facts.xmin = header.xmin;
    facts.ymin = header.ymin;
    facts.xmax = header.xmax;
    facts.ymax = header.ymax;
    facts.hDpi = header.hDpi;
    facts.vDpi = header.vDpi;
    std::memcpy(facts.colormap, header.colormap, sizeof facts.colormap);
    facts.bytesPerLine = header.bytesPerLine;
    facts.coloursRead = input.coloursSeen;
    facts.dataEnded = input.endSeen;
    return facts;
}

bool image_open(const FilterApi &api, const std::string &path, OpenImage *image,
                std::string *error) {
    *image = OpenImage{};
    InputFile *input = input_open(path.c_str());
    if (input == nullptr) {
        *error = "cannot open: " + system_error_text(errno);
        return false;
    }
    return open_stream(api, input, reinterpret_cast<uintptr_t>(path.c_str()), input_procs(), image,
                       error);
}

bool image_open_memory(const FilterApi &api, const uint8_t *data, uint64_t size, OpenImage *image,
                       std::string *error) {
    *image = OpenImage{};
    image->memory = MemorySource{data, size};
    InputFile *input = input_open_memory(data, size);
    if (input == nullptr) {
        *error = size >= TSFL_SEEK_FAILED ? "the file is too large" : "out of memory";
        return false;
    }
    return open_stream(api, input, reinterpret_cast<uintptr_t>(&image->memory),
                       input_memory_procs(), image, error);
}

bool image_open_reader(const FilterApi &api, InputReadAt readAt, void *context, uint64_t size,
                       uint32_t bufferBytes, OpenImage *image, std::string *error) {
    *image = OpenImage{};
    if (size >= TSFL_SEEK_FAILED) {
        *error = "the file is too large";
        return false;
    }
    InputFile *input = input_open_reader(readAt, context, size, bufferBytes);
    if (input == nullptr) {
        image->failedStatus = ST_NOMEM;  // the host's out-of-memory, told as the filter's
        *error = "out of memory";
        return false;
    }
    // Such a stream has no name or bytes to reopen it from: its `source` is
    // the stream itself, and its table's `open` answers failure.
    return open_stream(api, input, reinterpret_cast<uintptr_t>(input), input_reader_procs(), image,
                       error);
}

uint64_t page_end(const uint64_t *starts, size_t count, uint64_t start, uint64_t dataEnd) {
    uint64_t end = dataEnd;
    for (size_t i = 0; i < count; ++i) {
        if (starts[i] > start && starts[i] < end) end = starts[i];
    }
    return end;
}

bool image_select(const FilterApi &api, OpenImage *image, int32_t page, std::string *error) {
    if (page == image->current && image->described) {
        return true;
    }
    image->current = page;
    uint32_t status = api.set_page(image->handle, page);
    if (status != ST_OK) {
        image->failedStatus = status;
        image->described = false;
        image->facts = page_facts(*image->file);
        std::string dcx =
            status == ST_BADFILE ? dcx_page_message(image->facts, image->file->size) : "";
        *error = dcx.empty() ? filter_error(api) : dcx;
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
