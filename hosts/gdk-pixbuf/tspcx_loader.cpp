// The gdk-pixbuf loader module (libpixbufloader-tspcx.so): GTK programs read
// PCX images and DCX containers through the filter, as a host of it through
// the shared host layer. gdk-pixbuf hands the file's bytes over in pieces;
// the filter seeks (to a DCX page, to the 256-colour trailer at the page's
// end), so the pieces are collected, and when the last has come the page is
// decoded band by band into an RGB pixbuf, each band announced as it lands.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bands.h"
#include "dib.h"
#include "filter_api.h"
#include "image.h"
#include "pixels.h"

namespace {

// Rows are read from the filter in bands of about this many bytes.
constexpr uint64_t kBandBytes = 1u << 20;
// The filter's stream positions are 32-bit; TSFL_SEEK_FAILED is not one.
constexpr uint64_t kMaxFileBytes = TSFL_SEEK_FAILED - 1;
// Picks another page of a DCX file (1 = the first), for every load in the
// process: gdk-pixbuf has no load options of its own.
constexpr const char *kPageVariable = "TSPCX_PAGE";

struct LoadContext {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;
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

// The page TSPCX_PAGE asks for, from 0; 0 when it is not set.
bool requested_page(int32_t *page, GError **error) {
    *page = 0;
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
    if (dib.xPelsPerMeter > 0 && dib.yPelsPerMeter > 0) {
        std::string x = std::to_string((dib.xPelsPerMeter * 254 + 5000) / 10000);
        std::string y = std::to_string((dib.yPelsPerMeter * 254 + 5000) / 10000);
        gdk_pixbuf_set_option(pixbuf, "x-dpi", x.c_str());
        gdk_pixbuf_set_option(pixbuf, "y-dpi", y.c_str());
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
    uint32_t status = start_at_row(api, image, 0);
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
            if (context.preparedFunc != nullptr) {
                context.preparedFunc(pixbuf, nullptr, context.userData);
            }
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

bool decode_file(const LoadContext &context, GError **error) {
    std::string message;
    const FilterApi *filter = shared_filter(&message);
    if (filter == nullptr) {
        return fail(error, GDK_PIXBUF_ERROR_FAILED, "the PCX filter: " + message);
    }
    const FilterApi &api = *filter;
    if (context.size < 4 || api.verify_img(context.bytes) != 1) {
        return fail(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not a PCX or DCX file");
    }
    int32_t page = 0;
    if (!requested_page(&page, error)) {
        return false;
    }
    OpenImage image;
    if (!image_open_memory(api, context.bytes, context.size, &image, &message)) {
        return fail_filter(error, image.failedStatus, message);
    }
    bool ok = true;
    if (page >= image.pageCount) {
        ok =
            fail(error, GDK_PIXBUF_ERROR_FAILED,
                 "page " + std::to_string(page + 1) + " was asked for; the file has " +
                     std::to_string(image.pageCount) + (image.pageCount == 1 ? " page" : " pages"));
    } else if (!image_select(api, &image, page, &message)) {
        ok = fail_filter(error, image.failedStatus, message);
    } else {
        ok = decode_page(api, context, image, error);
    }
    image_close(api, &image);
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
        ok = decode_file(*context, error);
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
