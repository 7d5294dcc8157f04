// The gdk-pixbuf loader module (libpixbufloader-tspcx.so): GTK programs read
// PCX images and DCX containers through the filter, as a host of it through
// the shared host layer. A whole file (gdk_pixbuf_new_from_file) is read
// where the filter reads it. Else gdk-pixbuf hands the file's bytes over in
// pieces; the size is asked as soon as the page's header has come (all that
// gdk_pixbuf_get_file_info wants); the filter seeks (to a DCX page, to the
// 256-colour trailer at the page's end), so the pieces are collected, and
// when the last has come the page is decoded band by band into an RGB
// pixbuf, each band announced as it lands, made smaller row by row when a
// smaller picture was asked for (scale.h); a multi-page file also comes as
// the animation of its pages.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "bands.h"
#include "dib.h"
#include "filter_api.h"
#include "image.h"
#include "page_rules.h"
#include "page_animation.h"
#include "pixels.h"
#include "scale.h"

namespace {

// Rows are read from the filter in bands of about this many bytes.
constexpr uint64_t kBandBytes = 1u << 20;
// A file read where the filter reads it (load_file) is read this much at a time.
constexpr uint32_t kReadBufferBytes = 256 * 1024;
// The filter's stream positions are 32-bit; TSFL_SEEK_FAILED is not one.
constexpr uint64_t kMaxFileBytes = TSFL_SEEK_FAILED - 1;
// Picks another page of a multi-page file (1 = the first), for every load
// in the process: gdk-pixbuf has no load options of its own. A file of one
// page ignores it, so that it applies to a whole folder a viewer opens.
constexpr const char *kPageVariable = "TSPCX_PAGE";
// The pixbuf option that carries the host layer's warnings (page_rules.h).
constexpr const char *kWarningOption = "tspcx::warning";
// The page when TSPCX_PAGE chooses none.
constexpr int32_t kNoPage = -1;

struct LoadContext {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
    // The animation of a multi-page file's pages, announced with the first
    // page's pixbuf; null for a single picture.
    GdkPixbufAnimation *pages;
    // The size was asked for (sizeAsked) as soon as the page's header came,
    // and answered with `width` x `height`: 0 wants no picture.
    bool sizeTried;  // the header was looked at: the size is asked no earlier
    bool sizeAsked;
    int width, height;
    uint8_t *bytes;  // the file so far
    uint64_t size;
    uint64_t capacity;
    bool failed;  // a piece was refused: nothing is decoded at the end
};

bool fail(GError **error, GdkPixbufError code, const std::string &message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
    return false;
}

// A failure of the filter: out of memory, or a file it cannot read.
bool fail_filter(GError **error, uint32_t status, const std::string &message) {
    return fail(
        error,
        status == ST_NOMEM ? GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY : GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
        message);
}

// The page TSPCX_PAGE asks for, from 0; kNoPage when it is not set.
bool requested_page(int32_t *page, GError **error) {
    *page = kNoPage;
    const char *text = g_getenv(kPageVariable);
    if (text == nullptr || *text == '\0') {
        return true;
    }
    char *end = nullptr;
    long number = std::strtol(text, &end, 10);
    if (*end != '\0' || number < 1 || number > kDcxMaxPages) {
        return fail(error, GDK_PIXBUF_ERROR_FAILED,
                    std::string(kPageVariable) + " must be a page number from 1 to " +
                        std::to_string(kDcxMaxPages) + ", not '" + text + "'");
    }
    *page = static_cast<int32_t>(number - 1);
    return true;
}

// The options a reader of multi-page pictures looks for, as the TIFF
// loader sets them, and the resolution, as the PNG and JPEG loaders do.
void set_options(GdkPixbuf *pixbuf, const OpenImage &image) {
    std::string pages = std::to_string(image.pageCount);
    gdk_pixbuf_set_option(pixbuf, "pages", pages.c_str());
    if (image.pageCount > 1) {
        gdk_pixbuf_set_option(pixbuf, "multipage", "yes");
    }
    const DibImage &dib = image.dib;
    int32_t across = whole_dpi(dib.xPelsPerMeter);
    int32_t down = whole_dpi(dib.yPelsPerMeter);
    if (across > 0 && down > 0) {
        gdk_pixbuf_set_option(pixbuf, "x-dpi", std::to_string(across).c_str());
        gdk_pixbuf_set_option(pixbuf, "y-dpi", std::to_string(down).c_str());
    }
    // The host layer's warnings on the file and the page, one a line.
    std::string warnings;
    for (const std::string &warning :
         {directory_warning(image.pageCount), colour_table_warning(image.facts)}) {
        if (warning.empty()) continue;
        warnings += (warnings.empty() ? "" : "\n") + warning;
    }
    if (!warnings.empty()) {
        gdk_pixbuf_set_option(pixbuf, kWarningOption, warnings.c_str());
    }
}

// Tells gdk-pixbuf the page's pixbuf is made, with the animation of the
// file's pages when there is one (this pixbuf is its first frame).
void announce_prepared(const LoadContext &context, const DibImage &dib, GdkPixbuf *pixbuf) {
    if (context.pages != nullptr) {
        page_animation_set_first(context.pages, pixbuf);
        // The page's own size, which gdk-pixbuf's loader notes itself only on
        // a pixbuf announced without an animation.
        if (context.sizeFunc != nullptr) {
            gdk_pixbuf_set_option(pixbuf, "original-width", std::to_string(dib.width).c_str());
            gdk_pixbuf_set_option(pixbuf, "original-height", std::to_string(dib.height).c_str());
        }
    }
    if (context.preparedFunc != nullptr) {
        context.preparedFunc(pixbuf, context.pages, context.userData);
    }
}

// The size of the picture made of a page of `dib`: the one gdk-pixbuf asked
// for when it is smaller (the rows are then scaled as they are decoded, so
// that a thumbnail never holds the full-size page), else the page's own
// (gdk-pixbuf enlarges a picture itself). False when it wants none: 0 x 0
// asks for the size alone, as gdk_pixbuf_get_file_info does.
bool picture_size(const LoadContext &context, const DibImage &dib, int *width, int *height) {
    *width = dib.width;
    *height = dib.height;
    if (context.sizeAsked) {
        *width = context.width;
        *height = context.height;
    } else if (context.sizeFunc != nullptr) {
        context.sizeFunc(width, height, context.userData);
    }
    if (*width == 0 || *height == 0) {
        return false;
    }
    if (*width < 0 || *height < 0 ||
        !box_scale_shrinks(static_cast<uint32_t>(dib.width), static_cast<uint32_t>(dib.height),
                           static_cast<uint32_t>(*width), static_cast<uint32_t>(*height))) {
        *width = dib.width;
        *height = dib.height;
    }
    return true;
}

// The picture rows a band finished: `count` rows from `top`.
struct PlacedRows {
    uint32_t top;
    uint32_t count;
};

// Puts the `rows` band rows into the pixbuf at page row `first`, whole or
// through `scale`; says which picture rows they finish.
PlacedRows place_band(const PageBands &bands, const uint8_t *band, uint32_t first, uint32_t rows,
                      const RgbExpansion &expansion, BoxScale *scale, GdkPixbuf *pixbuf) {
    guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
    auto rowstride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    if (scale == nullptr) {
        for (uint32_t i = 0; i < rows; ++i) {
            expand_row_rgb(expansion, band_row(bands, band, rows, i),
                           pixels + (first + i) * rowstride);
        }
        return PlacedRows{first, rows};
    }
    uint32_t done = scale->row;
    for (uint32_t i = 0; i < rows; ++i) {
        box_scale_add_row(scale, band_row(bands, band, rows, i), pixels + scale->row * rowstride);
    }
    return PlacedRows{done, scale->row - done};
}

void announce_rows(const LoadContext &context, GdkPixbuf *pixbuf, PlacedRows placed) {
    if (context.updatedFunc != nullptr && placed.count > 0) {
        context.updatedFunc(pixbuf, 0, static_cast<int>(placed.top), gdk_pixbuf_get_width(pixbuf),
                            static_cast<int>(placed.count), context.userData);
    }
}

// Places bands on a thread beside the decoding one, one band at a time in
// page order, so that the next band is decoded while the last is expanded
// into the picture; the callbacks stay on the loading thread. Where no
// thread can be started a band is placed on the loading thread.
struct BandPlacer {
    std::thread thread;
    PlacedRows placed{0, 0};
    bool pending = false;

    // Waits for the band being placed and announces its rows.
    void finish(const LoadContext &context, GdkPixbuf *pixbuf) {
        if (!pending) return;
        if (thread.joinable()) thread.join();
        pending = false;
        announce_rows(context, pixbuf, placed);
    }

    void start(const PageBands &bands, const uint8_t *band, uint32_t first, uint32_t rows,
               const RgbExpansion &expansion, BoxScale *scale, GdkPixbuf *pixbuf) {
        pending = true;
        try {
            thread = std::thread([this, &bands, band, first, rows, &expansion, scale, pixbuf] {
                placed = place_band(bands, band, first, rows, expansion, scale, pixbuf);
            });
        } catch (const std::system_error &) {
            placed = place_band(bands, band, first, rows, expansion, scale, pixbuf);
        }
    }
};

// Decodes the page the filter describes in `image` into a new pixbuf, band
// by band; the first band is read before the pixbuf is made, so that a file
// whose data ends at once costs no picture's worth of memory.
bool decode_page(const FilterApi &api, const LoadContext &context, const OpenImage &image,
                 GError **error) {
    const DibImage &dib = image.dib;
    std::string message;
    if (!page_describes_image(dib, &message)) {
        return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, message);
    }
    int width = 0;
    int height = 0;
    if (!picture_size(context, dib, &width, &height)) {
        return true;
    }
    // gdk-pixbuf's own bounds: a row's length and the whole picture within int.
    int rowstride = gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (rowstride <= 0 || static_cast<uint64_t>(rowstride) * static_cast<uint64_t>(height) >
                              static_cast<uint64_t>(G_MAXINT)) {
        return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "a page of " + std::to_string(dib.width) + " x " + std::to_string(dib.height) +
                        " pixels is larger than a picture can be");
    }
    // What every host refuses, before a band or the picture is allocated.
    uint32_t status = ST_OK;
    PageRefusal refusal = check_page(api, image, PageRules{false, false}, &message, &status);
    if (refusal == PageRefusal::ShortData) {
        return fail_filter(error, status, message);
    }
    if (refusal != PageRefusal::None) {
        return fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, message);
    }
    status = start_at_row(api, image, 0);
    if (status != ST_OK) {
        return fail_filter(error, status, filter_error(api));
    }

    PageBands bands = page_bands(dib, kBandBytes);
    // Two bands: one decoded while the other is placed.
    uint8_t *twoBands[2] = {band_allocate(bands), band_allocate(bands)};
    if (twoBands[0] == nullptr || twoBands[1] == nullptr) {
        band_free(twoBands[0]);
        band_free(twoBands[1]);
        return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a band of rows");
    }
    RgbExpansion expansion = rgb_expansion(dib);
    bool scaled = width != dib.width || height != dib.height;
    BoxScale scale{};
    if (scaled) {
        scale = box_scale_new(dib, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    }
    GdkPixbuf *pixbuf = nullptr;
    BandPlacer placer;
    bool ok = true;
    for (uint32_t first = 0; ok && first < bands.height; first += bands.rowsPerBand) {
        uint32_t rows = band_rows(bands, first);
        uint8_t *band = twoBands[(first / bands.rowsPerBand) % 2];
        status = read_band(api, image, bands, band, rows, nullptr);
        placer.finish(context, pixbuf);
        if (status != ST_OK) {
            ok = fail_filter(error, status, filter_error(api));
            break;
        }
        if (pixbuf == nullptr) {
            pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
            if (pixbuf == nullptr) {
                ok = fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "not enough memory for a page of " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
                break;
            }
            set_options(pixbuf, image);
            announce_prepared(context, dib, pixbuf);
        }
        placer.start(bands, band, first, rows, expansion, scaled ? &scale : nullptr, pixbuf);
    }
    placer.finish(context, pixbuf);
    band_free(twoBands[0]);
    band_free(twoBands[1]);
    if (pixbuf != nullptr) {
        g_object_unref(pixbuf);  // the prepared callback took its own reference
    }
    return ok;
}

void keep_frame(GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer frame) {
    *static_cast<GdkPixbuf **>(frame) = GDK_PIXBUF(g_object_ref(pixbuf));
}

// A later page of the animation of a file's pages (a FrameDecoder): the
// page whole or at `width` x `height`, or none.
GdkPixbuf *decode_frame(const FilterApi &api, const OpenImage &image, int width, int height) {
    GdkPixbuf *frame = nullptr;
    LoadContext context{};
    context.preparedFunc = keep_frame;
    context.userData = &frame;
    context.sizeAsked = true;
    context.width = width;
    context.height = height;
    GError *error = nullptr;
    if (!decode_page(api, context, image, &error)) {
        g_clear_error(&error);
        g_clear_object(&frame);
    }
    return frame;
}

// The animation of the file's pages, which takes the file's bytes over;
// null when it cannot be made (the page is then a single picture).
GdkPixbufAnimation *take_pages(const FilterApi &api, LoadContext *context) {
    GdkPixbufAnimation *pages =
        page_animation_new(api, context->bytes, context->size, decode_frame);
    if (pages != nullptr) {
        context->bytes = nullptr;
    }
    return pages;
}

// The page to decode (from 0): the only one of a single-page file, else
// TSPCX_PAGE's, kNoPage when it chooses none.
bool choose_page(const OpenImage &image, int32_t *page, GError **error) {
    *page = 0;
    if (image.pageCount == 1) {
        return true;
    }
    if (!requested_page(page, error)) {
        return false;
    }
    if (*page >= image.pageCount) {
        return fail(error, GDK_PIXBUF_ERROR_FAILED,
                    "page " + std::to_string(*page + 1) + " was asked for; the file has " +
                        std::to_string(image.pageCount) + " pages");
    }
    return true;
}

// The filter, or why it cannot be had.
const FilterApi *filter_or_fail(GError **error) {
    std::string message;
    const FilterApi *filter = shared_filter(&message);
    if (filter == nullptr) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "the PCX filter: " + message);
    }
    return filter;
}

// Whether the file's first `size` bytes (of at least its first header's
// worth, when it has them) say PCX or DCX to the filter.
bool recognised(const FilterApi &api, const uint8_t *first, uint64_t size, GError **error) {
    if (size < 4 || api.verify_img(first) != 1) {
        uint32_t count = size < kPcxHeaderSize ? static_cast<uint32_t>(size) : kPcxHeaderSize;
        return fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, unrecognised_file_message(first, count));
    }
    return true;
}

// Decodes the page TSPCX_PAGE picks of the opened `image`; when it picks
// none, the first, with the animation of them all when the file's bytes are
// at hand.
bool decode_chosen_page(const FilterApi &api, LoadContext *context, OpenImage *image,
                        GError **error) {
    std::string message;
    int32_t page = 0;
    bool ok = choose_page(*image, &page, error);
    if (ok && page == kNoPage) {
        page = 0;
        if (context->bytes != nullptr) {
            context->pages = take_pages(api, context);
        }
    }
    if (ok && !image_select(api, image, page, &message)) {
        ok = fail_filter(error, image->failedStatus, message);
    } else if (ok) {
        ok = decode_page(api, *context, *image, error);
    }
    return ok;
}

bool decode_file(LoadContext *context, GError **error) {
    const FilterApi *filter = filter_or_fail(error);
    if (filter == nullptr || !recognised(*filter, context->bytes, context->size, error)) {
        return false;
    }
    const FilterApi &api = *filter;
    std::string message;
    OpenImage image;
    if (!image_open_memory(api, context->bytes, context->size, &image, &message)) {
        return fail_filter(error, image.failedStatus, message);
    }
    bool ok = decode_chosen_page(api, context, &image, error);
    image_close(api, &image);
    // gdk-pixbuf took its own reference with the first page; the bytes go
    // with the animation's last reference.
    g_clear_object(&context->pages);
    return ok;
}

// The page to decode (from 0) and where its header begins: 0 for a PCX, a
// DCX page's offset from its directory entry. False while the bytes so far cannot tell,
// and when they never will (the entry is past the directory or empty): the
// size is then asked when the whole file has come.
bool page_header_offset(LoadContext *context, int32_t *page, uint64_t *offset) {
    *page = 0;
    *offset = 0;
    if (context->size < 4) {
        return false;
    }
    if (read_le32(context->bytes) != kDcxIdentifier) {
        return true;
    }
    GError *error = nullptr;
    if (!requested_page(page, &error)) {
        g_clear_error(&error);
        context->sizeTried = true;
        return false;
    }
    *page = *page == kNoPage ? 0 : *page;
    uint64_t entry = 4 + 4 * static_cast<uint64_t>(*page);
    if (context->size < entry + 4) {
        return false;
    }
    *offset = read_le32(context->bytes + entry);
    if (*offset == 0) {
        context->sizeTried = true;
        return false;
    }
    return true;
}

// Asks gdk-pixbuf the size as soon as the page's header has come, once: the
// size is all that gdk_pixbuf_get_file_info wants (it answers 0 x 0 and
// stops feeding the file), and a smaller picture asked for now is made
// smaller as the rows are decoded. The filter reads the header from the
// bytes so far; what it cannot describe yet is asked about at the end.
void ask_size_early(LoadContext *context) {
    int32_t page = 0;
    uint64_t offset = 0;
    if (context->sizeFunc == nullptr || context->sizeTried ||
        !page_header_offset(context, &page, &offset) || context->size < offset + kPcxHeaderSize) {
        return;
    }
    context->sizeTried = true;
    std::string message;
    const FilterApi *api = shared_filter(&message);
    if (api == nullptr || api->verify_img(context->bytes) != 1) {
        return;
    }
    OpenImage image;
    bool described =
        image_open_memory(*api, context->bytes, context->size, &image, &message) &&
        (page == 0 || (page < image.pageCount && image_select(*api, &image, page, &message))) &&
        page_describes_image(image.dib, &message);
    int width = image.dib.width;
    int height = image.dib.height;
    image_close(*api, &image);
    if (!described) {
        return;
    }
    context->sizeAsked = true;
    context->width = width;
    context->height = height;
    context->sizeFunc(&context->width, &context->height, context->userData);
}

// The size was answered with 0 x 0: the rest of the file is not kept.
bool wants_size_alone(const LoadContext &context) {
    return context.sizeAsked && (context.width == 0 || context.height == 0);
}

gpointer begin_load(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                    GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error) {
    auto *context = static_cast<LoadContext *>(g_try_malloc0(sizeof(LoadContext)));
    if (context == nullptr) {
        fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "not enough memory to begin loading");
        return nullptr;
    }
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->userData = userData;
    return context;
}

gboolean load_increment(gpointer data, const guchar *buffer, guint size, GError **error) {
    auto *context = static_cast<LoadContext *>(data);
    if (size == 0 || wants_size_alone(*context)) {
        return TRUE;
    }
    if (context->size + size > kMaxFileBytes) {
        context->failed = true;
        return fail(error, GDK_PIXBUF_ERROR_FAILED,
                    "the file is larger than the 4 GiB the PCX filter reads");
    }
    if (context->size + size > context->capacity) {
        uint64_t capacity = context->capacity == 0 ? 64 * 1024 : context->capacity;
        while (capacity < context->size + size) {
            capacity *= 2;
        }
        capacity = capacity < kMaxFileBytes ? capacity : kMaxFileBytes;
        auto *grown = static_cast<uint8_t *>(g_try_realloc(context->bytes, capacity));
        if (grown == nullptr) {
            context->failed = true;
            return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "not enough memory for the file's bytes");
        }
        context->bytes = grown;
        context->capacity = capacity;
    }
    std::memcpy(context->bytes + context->size, buffer, size);
    context->size += size;
    ask_size_early(context);
    return TRUE;
}

gboolean stop_load(gpointer data, GError **error) {
    auto *context = static_cast<LoadContext *>(data);
    // After a refused piece gdk-pixbuf stops the load (the error went out
    // with the piece); the bytes so far are not decoded.
    bool ok = false;
    if (context->failed) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "the load was abandoned");
    } else if (wants_size_alone(*context)) {
        ok = true;
    } else {
        ok = decode_file(context, error);
    }
    g_free(context->bytes);
    g_free(context);
    return ok ? TRUE : FALSE;
}

uint32_t read_descriptor_at(void *context, uint64_t position, void *destination, uint32_t count) {
    int descriptor = *static_cast<int *>(context);
    uint32_t done = 0;
    while (done < count) {
        ssize_t got = pread(descriptor, static_cast<uint8_t *>(destination) + done, count - done,
                            static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

// A file that is not a regular one, in pieces through the incremental load.
GdkPixbuf *load_in_pieces(FILE *file, GError **error) {
    GdkPixbuf *pixbuf = nullptr;
    gpointer context = begin_load(nullptr, keep_frame, nullptr, &pixbuf, error);
    if (context == nullptr) {
        return nullptr;
    }
    guchar piece[64 * 1024];
    size_t length;
    while ((length = std::fread(piece, 1, sizeof piece, file)) > 0) {
        if (!load_increment(context, piece, static_cast<guint>(length), error)) {
            stop_load(context, nullptr);
            g_clear_object(&pixbuf);
            return nullptr;
        }
    }
    if (!stop_load(context, error)) {
        g_clear_object(&pixbuf);
    }
    return pixbuf;
}

// The way in of gdk_pixbuf_new_from_file (and of whatever loads a whole
// file at once): the page is read from the file where the filter reads it,
// so that the picture costs the pixbuf and a buffer, not the file's bytes
// as well. Not a regular file: its bytes in pieces, as gdk-pixbuf would
// hand them over.
GdkPixbuf *load_file(FILE *file, GError **error) {
    int descriptor = fileno(file);
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return load_in_pieces(file, error);
    }
    auto size = static_cast<uint64_t>(status.st_size);
    if (size > kMaxFileBytes) {
        fail(error, GDK_PIXBUF_ERROR_FAILED,
             "the file is larger than the 4 GiB the PCX filter reads");
        return nullptr;
    }
    uint8_t first[kPcxHeaderSize];
    uint32_t count = read_descriptor_at(&descriptor, 0, first, kPcxHeaderSize);
    const FilterApi *filter = filter_or_fail(error);
    if (filter == nullptr || !recognised(*filter, first, count, error)) {
        return nullptr;
    }
    GdkPixbuf *pixbuf = nullptr;
    LoadContext context{};
    context.preparedFunc = keep_frame;
    context.userData = &pixbuf;
    std::string message;
    OpenImage image;
    bool ok = image_open_reader(*filter, read_descriptor_at, &descriptor, size, kReadBufferBytes,
                                &image, &message);
    if (!ok) {
        fail_filter(error, image.failedStatus, message);
    } else {
        ok = decode_chosen_page(*filter, &context, &image, error);
    }
    image_close(*filter, &image);
    if (!ok) {
        g_clear_object(&pixbuf);
    }
    return pixbuf;
}

// Version 0 has a zero second byte, which a prefix cannot hold: the mask's
// 'z' stands for it. The three-byte PCX prefixes are weaker than DCX's four.
GdkPixbufModulePattern kSignature[] = {
    {const_cast<char *>("\xb1\x68\xde\x3a"), nullptr, 100},
    {const_cast<char *>("\x0a"
                        "x"
                        "\x01"),
     const_cast<char *>(" z "), 80},
    {const_cast<char *>("\x0a\x02\x01"), nullptr, 80},
    {const_cast<char *>("\x0a\x03\x01"), nullptr, 80},
    {const_cast<char *>("\x0a\x04\x01"), nullptr, 80},
    {const_cast<char *>("\x0a\x05\x01"), nullptr, 80},
    {nullptr, nullptr, 0},
};
const gchar *kMimeTypes[] = {"image/vnd.zbrush.pcx", "image/x-pcx", "image/x-dcx", nullptr};
const gchar *kExtensions[] = {"pcx", "dcx", nullptr};

}  // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
    module->load = load_file;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
    info->name = const_cast<gchar *>("tspcx");
    info->signature = kSignature;
    info->description = const_cast<gchar *>("PCX image or DCX page container");
    info->mime_types = const_cast<gchar **>(kMimeTypes);
    info->extensions = const_cast<gchar **>(kExtensions);
    // Images share nothing in the filter; the filter is bound once.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar *>("MIT");
}
}
