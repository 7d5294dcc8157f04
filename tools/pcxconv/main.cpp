// pcxconv: converts PCX images and DCX containers through the import filter,
// loaded and driven the way the toolkit's host drives it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "convert.h"
#include "filter_api.h"
#include "input_file.h"
#include "options.h"
#include "output_file.h"
#include "page_info.h"
#include "progress.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr uint32_t kDcxIdentifier = 987654321u;
constexpr uint32_t kProbeBytes = 128;

#if defined(_WIN32)
constexpr const char *kSeparators = "\\/";
#else
constexpr const char *kSeparators = "/";
#endif

void report(const std::string &message) { std::fprintf(stderr, "pcxconv: %s\n", message.c_str()); }

bool is_folder(const std::string &path) {
    if (!path.empty() && std::string(kSeparators).find(path.back()) != std::string::npos) {
        return true;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Index of the extension's dot in the last path component, or npos.
size_t extension_dot(const std::string &path) {
    size_t slash = path.find_last_of(kSeparators);
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return std::string::npos;
    }
    return dot;
}

std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

const char *extension_of(OutputFormat format) {
    return format == OutputFormat::Bmp ? ".bmp" : ".png";
}

// The output name for a single page: OUTPUT itself, or the input's name with
// the format's extension, beside the input or inside the folder OUTPUT.
std::string base_output_path(const Options &options) {
    if (!options.output.empty() && !is_folder(options.output)) {
        return options.output;
    }
    std::string stem = options.input;
    size_t dot = extension_dot(stem);
    if (dot != std::string::npos) {
        stem.erase(dot);
    }
    if (!options.output.empty()) {
        size_t slash = stem.find_last_of(kSeparators);
        std::string name = slash == std::string::npos ? stem : stem.substr(slash + 1);
        std::string folder = options.output;
        if (std::string(kSeparators).find(folder.back()) == std::string::npos) {
            folder += '/';
        }
        stem = folder + name;
    }
    return stem + extension_of(options.format);
}

// NAME.EXT becomes NAME-N.EXT for page N of a DCX file.
std::string page_output_path(const std::string &base, int32_t page) {
    size_t dot = extension_dot(base);
    std::string suffix = "-" + std::to_string(page);
    return dot == std::string::npos ? base + suffix
                                    : base.substr(0, dot) + suffix + base.substr(dot);
}

// Settles the format from --format or OUTPUT's extension.
bool choose_format(Options *options, std::string *error) {
    if (!options->formatGiven && !options->output.empty() && !is_folder(options->output)) {
        size_t dot = extension_dot(options->output);
        std::string extension = dot == std::string::npos ? "" : lower(options->output.substr(dot));
        if (extension == ".bmp") {
            options->format = OutputFormat::Bmp;
        } else if (extension == ".png") {
            options->format = OutputFormat::Png;
        } else {
            *error = "cannot tell the format of '" + options->output +
                     "': name it .bmp or .png, or give --format";
            return false;
        }
    }
#if !defined(PCXCONV_HAVE_PNG)
    if (options->format == OutputFormat::Png && !options->info) {
        *error = "PNG output is not available in this build; use BMP";
        return false;
    }
#endif
    return true;
}

// An image opened through the filter; `dcx` tells whether pages get numbers.
struct OpenImage {
    TSFLIMAGE handle;
    bool dcx;
};

// Checks the first bytes with the filter, then hands the open file over.
bool open_image(const FilterApi &api, const std::string &path, OpenImage *image,
                std::string *error) {
    InputFile *input = input_open(path.c_str());
    if (input == nullptr) {
        *error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    uint8_t probe[kProbeBytes] = {};
    uint32_t got = input_read(input, probe, kProbeBytes);
    if (got < 4 || api.verify_img(probe) != 1) {
        input_close(input);
        *error = path + ": not a PCX or DCX file";
        return false;
    }
    image->dcx = read_le32(probe) == kDcxIdentifier;
    input_seek(input, 0, 0);
    image->handle = nullptr;
    // From here on the file belongs to the filter, which closes it on failure.
    uint32_t status = api.init_image(reinterpret_cast<uintptr_t>(path.c_str()), &image->handle,
                                     reinterpret_cast<TSFLFILE>(input), 0, 0, input_procs());
    if (status != ST_OK) {
        *error = path + ": " + filter_error(api);
        return false;
    }
    return true;
}

std::string page_label(const std::string &path, bool dcx, int32_t page) {
    return dcx ? path + ": page " + std::to_string(page + 1) : path;
}

// Makes `page` (0-based) current and describes it.
bool select_page(const FilterApi &api, const OpenImage &image, const std::string &path,
                 int32_t page, int32_t *current, DibImage *dib, int32_t *pageCount,
                 std::string *error) {
    std::string label = page_label(path, image.dcx, page);
    if (page != *current) {
        uint32_t status = api.set_page(image.handle, page);
        *current = page;
        if (status != ST_OK) {
            *error = label + ": " + filter_error(api);
            return false;
        }
    }
    std::string message;
    if (!describe_page(api, image.handle, dib, pageCount, &message)) {
        *error = label + ": " + message;
        return false;
    }
    return true;
}

// The pages to visit, 0-based: [first, last].
bool page_range(const Options &options, const std::string &path, int32_t pageCount, int32_t *first,
                int32_t *last, std::string *error) {
    if (options.page == 0) {
        *first = 0;
        *last = pageCount - 1;
        return true;
    }
    if (options.page > pageCount) {
        *error = path + ": there is no page " + std::to_string(options.page) + " (the file has " +
                 std::to_string(pageCount) + (pageCount == 1 ? " page)" : " pages)");
        return false;
    }
    *first = *last = options.page - 1;
    return true;
}

// Walks the pages to visit, making each current and describing it. Page 0
// is described first in any case, since that tells the number of pages.
struct PageWalk {
    int32_t current;
    int32_t pageCount;
    int32_t first;
    int32_t last;
    bool firstPageOk;
    DibImage firstPage;
    std::string firstPageError;
};

bool start_walk(const FilterApi &api, const Options &options, const OpenImage &image,
                PageWalk *walk, std::string *error) {
    walk->current = 0;
    walk->pageCount = 0;
    walk->firstPageOk = select_page(api, image, options.input, 0, &walk->current, &walk->firstPage,
                                    &walk->pageCount, &walk->firstPageError);
    if (walk->pageCount <= 0) {
        *error = walk->firstPageError;
        return false;
    }
    return page_range(options, options.input, walk->pageCount, &walk->first, &walk->last, error);
}

bool visit_page(const FilterApi &api, const Options &options, const OpenImage &image,
                PageWalk *walk, int32_t page, DibImage *dib, std::string *error) {
    if (page == 0) {
        *dib = walk->firstPage;
        *error = walk->firstPageError;
        return walk->firstPageOk;
    }
    return select_page(api, image, options.input, page, &walk->current, dib, &walk->pageCount,
                       error);
}

int print_info(const FilterApi &api, const Options &options, const OpenImage &image) {
    FileLayout layout;
    PageWalk walk;
    std::string error;
    if (!read_layout(options.input, &layout, &error)) {
        report(options.input + ": " + error);
        return kExitFailed;
    }
    if (!start_walk(api, options, image, &walk, &error)) {
        report(error);
        return kExitFailed;
    }
    int result = kExitOk;
    for (int32_t page = walk.first; page <= walk.last; ++page) {
        std::string label = page_label(options.input, image.dcx, page);
        if (image.dcx) {
            label += "/" + std::to_string(walk.pageCount);
        }
        DibImage dib;
        PageHeader header;
        bool ok = visit_page(api, options, image, &walk, page, &dib, &error);
        if (ok && (static_cast<size_t>(page) >= layout.pageOffsets.size() ||
                   !read_page_header(options.input, layout, static_cast<size_t>(page), &header,
                                     &error))) {
            error = label + ": cannot read the page header";
            ok = false;
        }
        if (!ok) {
            report(error);
            result = kExitFailed;
            continue;
        }
        uint64_t length = page_length(layout, static_cast<size_t>(page));
        std::printf("%s: %s\n", label.c_str(), info_line(header, dib, length).c_str());
    }
    return result;
}

int convert_file(const FilterApi &api, const Options &options, const OpenImage &image) {
    PageWalk walk;
    std::string error;
    if (!start_walk(api, options, image, &walk, &error)) {
        report(error);
        return kExitFailed;
    }
    ConvertSettings settings{options.format, options.pngLevel, 0};
    Progress progress;
    progress_init(&progress, !options.quiet);
    std::string base = base_output_path(options);
    bool numbered = image.dcx && options.page == 0;
    for (int32_t page = walk.first; page <= walk.last; ++page) {
        DibImage dib;
        std::string output = numbered ? page_output_path(base, page + 1) : base;
        if (!visit_page(api, options, image, &walk, page, &dib, &error) ||
            !convert_page(api, image.handle, dib, page_label(options.input, image.dcx, page),
                          output, settings, &progress, &error)) {
            report(error);
            return kExitFailed;
        }
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    std::string error;
    if (parse_options(argc, argv, &options, &error) != ParseResult::Ok ||
        (!options.help && !options.version && !choose_format(&options, &error))) {
        report(error);
        std::fputs(usage_line().c_str(), stderr);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return kExitOk;
    }

    std::string filterPath =
        options.filterPath.empty() ? default_filter_path() : options.filterPath;
    FilterApi api;
    if (!load_filter(filterPath, &api, &error)) {
        report(filterPath + ": " + error);
        return kExitFailed;
    }
    // The module stays loaded until the process ends, as it would in a host
    // that exits after its work: unloading gains nothing, and the native
    // module keeps its block table for the life of the process.
    if (options.version) {
        std::printf("pcxconv %s\nfilter: %s\n", PCXCONV_VERSION, api.get_ver());
        return kExitOk;
    }

    install_interrupt_cleanup();
    OpenImage image;
    int result = kExitFailed;
    if (open_image(api, options.input, &image, &error)) {
        result = options.info ? print_info(api, options, image) : convert_file(api, options, image);
        api.close_image(image.handle);
    } else {
        report(error);
    }
    return result;
}
