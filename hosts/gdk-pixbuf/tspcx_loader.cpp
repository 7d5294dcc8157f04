// The gdk-pixbuf loader module (libpixbufloader-tspcx.so): GTK programs read
// PCX images and DCX containers through the filter, as a host of it through
// the shared host layer. gdk-pixbuf hands the file's bytes over in pieces;
// the filter seeks (to a DCX page, to the 256-colour trailer at the page's
// end), so the pieces are collected, and when the last has come the page is
// decoded band by band into an RGB pixbuf, each band announced as it lands;
// a multi-page file also comes as the animation of its pages.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bands.h"
#include "dib.h"
#include "filter_api.h"
#include "image.h"
#include "page_rules.h"
#include "page_animation.h"
#include "pixels.h"

namespace {

// Rows are read from the filter in bands of about this many bytes.
constexpr uint64_t kBandBytes = 1u << 20;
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
void announce_prepared(const LoadContext &context, GdkPixbuf *pixbuf) {
    if (context.pages != nullptr) {
        page_animation_set_first(context.pages, pixbuf);
        // The size gdk-pixbuf asked about, which its loader notes itself only
        // on a pixbuf announced without an animation.
        if (context.sizeFunc != nullptr) {
            std::string width = std::to_string(gdk_pixbuf_get_width(pixbuf));
            std::string height = std::to_string(gdk_pixbuf_get_height(pixbuf));
            gdk_pixbuf_set_option(pixbuf, "original-width", width.c_str());
            gdk_pixbuf_set_option(pixbuf, "original-height", height.c_str());
        }
    }
    if (context.preparedFunc != nullptr) {
        context.preparedFunc(pixbuf, context.pages, context.userData);
    }
}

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
    // gdk-pixbuf's own bounds: a row's length and the whole picture within int.
    int rowstride =
        gdk_pixbuf_calculate_rowstride(GDK_COLORSPACE_RGB, FALSE, 8, dib.width, dib.height);
    if (rowstride <= 0 || static_cast<uint64_t>(rowstride) * static_cast<uint64_t>(dib.height) >
                              static_cast<uint64_t>(G_MAXINT)) {
        return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "a page of " + std::to_string(dib.width) + " x " + std::to_string(dib.height) +
                        " pixels is larger than a picture can be");
    }
    if (context.sizeFunc != nullptr) {
        // The size is all that gdk_pixbuf_get_file_info wants: it answers 0.
        int width = dib.width;
        int height = dib.height;
        context.sizeFunc(&width, &height, context.userData);
        if (width == 0 || height == 0) {
            return true;
        }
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
    uint8_t *band = band_allocate(bands);
    if (band == nullptr) {
        return fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                    "not enough memory for a band of rows");
    }
    RgbExpansion expansion = rgb_expansion(dib);
    GdkPixbuf *pixbuf = nullptr;
    bool ok = true;
    for (uint32_t first = 0; ok && first < bands.height; first += bands.rowsPerBand) {
        uint32_t rows = band_rows(bands, first);
        status = read_band(api, image, bands, band, rows, nullptr);
        if (status != ST_OK) {
            ok = fail_filter(error, status, filter_error(api));
            break;
        }
        if (pixbuf == nullptr) {
            pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, dib.width, dib.height);
            if (pixbuf == nullptr) {
                ok = fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "not enough memory for a page of " + std::to_string(dib.width) + " x " +
                              std::to_string(dib.height) + " pixels");
                break;
            }
            set_options(pixbuf, image);
            announce_prepared(context, pixbuf);
        }
        guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
        for (uint32_t i = 0; i < rows; ++i) {
            expand_row_rgb(expansion, band_row(bands, band, rows, i),
                           pixels + static_cast<size_t>(first + i) * rowstride);
        }
        if (context.updatedFunc != nullptr) {
            context.updatedFunc(pixbuf, 0, static_cast<int>(first), dib.width,
                                static_cast<int>(rows), context.userData);
        }
    }
    band_free(band);
    if (pixbuf != nullptr) {
        g_object_unref(pixbuf);  // the prepared callback took its own reference
    }
    return ok;
}

void keep_frame(GdkPixbuf *pixbuf, GdkPixbufAnimation *, gpointer frame) {
    *static_cast<GdkPixbuf **>(frame) = GDK_PIXBUF(g_object_ref(pixbuf));
}

// A later page of the animation of a file's pages (a FrameDecoder): the
// page whole, or none.
GdkPixbuf *decode_frame(const FilterApi &api, const OpenImage &image) {
    GdkPixbuf *frame = nullptr;
    LoadContext context{};
    context.preparedFunc = keep_frame;
    context.userData = &frame;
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

bool decode_file(LoadContext *context, GError **error) {
    std::string message;
    const FilterApi *filter = shared_filter(&message);
    if (filter == nullptr) {
        return fail(error, GDK_PIXBUF_ERROR_FAILED, "the PCX filter: " + message);
    }
    const FilterApi &api = *filter;
    if (context->size < 4 || api.verify_img(context->bytes) != 1) {
        uint32_t count = context->size < kPcxHeaderSize ? static_cast<uint32_t>(context->size)
                                                        : kPcxHeaderSize;
        return fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                    unrecognised_file_message(context->bytes, count));
    }
    OpenImage image;
    if (!image_open_memory(api, context->bytes, context->size, &image, &message)) {
        return fail_filter(error, image.failedStatus, message);
    }
    int32_t page = 0;
    bool ok = choose_page(image, &page, error);
    if (ok && page == kNoPage) {  // the first page, and the animation of them all
        page = 0;
        context->pages = take_pages(api, context);
    }
    if (ok && !image_select(api, &image, page, &message)) {
        ok = fail_filter(error, image.failedStatus, message);
    } else if (ok) {
        ok = decode_page(api, *context, image, error);
    }
    image_close(api, &image);
    // gdk-pixbuf took its own reference with the first page; the bytes go
    // with the animation's last reference.
    g_clear_object(&context->pages);
    return ok;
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
    if (size == 0) {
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
    return TRUE;
}

gboolean stop_load(gpointer data, GError **error) {
    auto *context = static_cast<LoadContext *>(data);
    // After a refused piece gdk-pixbuf stops the load (the error went out
    // with the piece); the bytes so far are not decoded.
    bool ok = false;
    if (context->failed) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "the load was abandoned");
    } else {
        ok = decode_file(context, error);
    }
    g_free(context->bytes);
    g_free(context);
    return ok ? TRUE : FALSE;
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
