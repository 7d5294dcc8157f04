// pcxconv's conversion as a plain-C library (libtspcxconvert) for hosts in
// other languages (the Python package, through ctypes): one page of a PCX or
// DCX file written as BMP, PNG or PNM, or every page of it into one TIFF or
// PDF, by pcxconv's own writers and settings,
// so that an archive converted from Python, on one machine or a cluster, is
// byte for byte what pcxconv writes. Each call is one output file, as one
// job of pcxconv's pool is.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert.h"
#include "filter_api.h"
#include "image.h"
#include "naming.h"
#include "progress.h"
#include "source.h"
#include "writer.h"

#if defined(_WIN32)
#define TSPCX_CONVERT_API __declspec(dllexport)
#else
#define TSPCX_CONVERT_API __attribute__((visibility("default")))
#endif

namespace {

void copy_message(const std::string &text, char *message, uint32_t size) {
    if (message == nullptr || size == 0) {
        return;
    }
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

// For each of `pages`, an earlier one it repeats (PageJob::repeats), found
// as pcxconv's plan finds them; empty when `input` cannot be opened, whose
// conversion then says why.
std::vector<int32_t> input_repeats(const FilterApi &api, const char *input,
                                   const std::vector<int32_t> &pages) {
    if (pages.size() < 2) return {};
    OpenImage image;
    std::string ignored;
    if (!image_open(api, input, &image, &ignored)) return {};
    std::vector<uint64_t> positions = reusable_positions(api, &image, false);
    image_close(api, &image);
    return repeated_pages(positions, pages);
}

// One output of `pages` of `input` (a file of `pageCount` pages).
int32_t convert_pages(const char *filterPath, const char *input, int32_t pageCount,
                      const std::vector<int32_t> &pages, const char *output, const char *format,
                      char *message, uint32_t size) {
    std::string error;
    if (filterPath == nullptr || input == nullptr || output == nullptr || format == nullptr) {
        copy_message("a name is missing", message, size);
        return 0;
    }
    OutputFormat outputFormat;
    if (!format_from_word(format, &outputFormat)) {
        copy_message(std::string("unknown output format '") + format + "'", message, size);
        return 0;
    }
    // The package names its module (TSPCX_LIBRARY may choose another): kept
    // once per path, for the pages that run on several threads at once.
    const FilterApi *api = kept_filter(filterPath, &error);
    if (api == nullptr) {
        copy_message(error, message, size);
        return 0;
    }
    Source source{};
    source.name = input;
    source.path = input;
    source.cleanupSlot = -1;
    PageJob job{&source, pageCount, pages, output, {}, outputFormat};
    job.repeats = input_repeats(*api, input, pages);
    ConvertSettings settings{};
    settings.writer.pngLevel = kDefaultPngLevel;
    settings.writer.threads = 1;  // pages side by side, as pcxconv runs a batch
    Progress progress;
    progress_init(&progress, false);
    progress_begin(&progress, 1, 1);
    ProgressSlot slot = progress_slot(&progress, 0);
    JobResult result = convert_page(*api, job, settings, &slot, &error);
    if (result != JobResult::Written) {
        copy_message(error, message, size);
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

// Writes page `page` (0-based) of `input`, a file of `pageCount` pages, to
// `output` in `format` ("bmp", "png", "pnm", "ppm", "pgm", "pbm"), through
// the filter module at `filterPath`. 1 when written; 0 with the message
// (as pcxconv reports it) in `message`, and no output file left behind.
TSPCX_CONVERT_API int32_t tspcx_convert_page(const char *filterPath, const char *input,
                                             int32_t pageCount, int32_t page, const char *output,
                                             const char *format, char *message, uint32_t size) {
    return convert_pages(filterPath, input, pageCount, {page}, output, format, message, size);
}

// The name pcxconv gives page `page` (0-based) of `input`, a file of
// `pageCount` pages, in `format`, without a folder: into `name` (`size`
// bytes with the terminator). 1 when it fits; 0 for an unknown format or a
// name longer than `size`.
TSPCX_CONVERT_API int32_t tspcx_output_name(const char *input, int32_t pageCount, int32_t page,
                                            const char *format, char *name, uint32_t size) {
    OutputFormat outputFormat;
    if (input == nullptr || format == nullptr || name == nullptr ||
        !format_from_word(format, &outputFormat)) {
        return 0;
    }
    std::string text =
        default_output_name("", input, page + 1, pageCount, format_extension(outputFormat));
    if (text.size() >= size) {
        return 0;
    }
    copy_message(text, name, size);
    return 1;
}

// Writes every page of `input`, a file of `pageCount` pages, into `output`
// in `format` ("tiff" or "pdf"), as pcxconv writes a file of several pages;
// otherwise as tspcx_convert_page. A page that a DCX's directory names twice
// is written once and shown again, as pcxconv does.
TSPCX_CONVERT_API int32_t tspcx_convert_file(const char *filterPath, const char *input,
                                             int32_t pageCount, const char *output,
                                             const char *format, char *message, uint32_t size) {
    OutputFormat outputFormat;
    if (format == nullptr || !format_from_word(format, &outputFormat) ||
        !format_multi_page(outputFormat)) {
        copy_message(std::string("not a format of several pages: '") + (format ? format : "") + "'",
                     message, size);
        return 0;
    }
    std::vector<int32_t> pages;
    for (int32_t page = 0; page < pageCount; ++page) pages.push_back(page);
    return convert_pages(filterPath, input, pageCount, pages, output, format, message, size);
}

}  // extern "C"
