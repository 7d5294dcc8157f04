// libFuzzer target over the gdk-pixbuf loader module through its own vtable
// (fill_vtable): begin_load, load_increment in pieces of the input's
// choosing, stop_load, now and then stopped before the last piece, with a
// size callback that may ask for a smaller picture or for none (as
// gdk_pixbuf_get_file_info does); the pages of a multi-page file walked
// through the animation. Whatever the bytes: a failed load has its message,
// the pixbuf is the page's declared size or the smaller one asked for,
// every update lies inside it, and
// a page whose rows ran past the data never loads without a warning.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "choices.h"
#include "host_fuzz.h"
#include "page_rules.h"

extern "C" void fill_vtable(GdkPixbufModule *module);

namespace {

struct Load {
    int askWidth;  // what the size callback answers: 0 for no picture, -1 to keep the size
    int width, height;  // the page's size as the loader proposed it
    GdkPixbuf *pixbuf;
    GdkPixbufAnimation *pages;
};

void size_asked(gint *width, gint *height, gpointer data) {
    auto *load = static_cast<Load *>(data);
    load->width = *width;
    load->height = *height;
    // A page of no planes takes a byte a row whatever its width, so a small
    // input can declare far more pixels than its bytes decode; such a page
    // is asked for small, as the other targets leave it undecoded.
    if (load->askWidth < 0 && static_cast<uint64_t>(*width) * static_cast<uint64_t>(*height) >
                                  kMaxDecodedPixels) {
        load->askWidth = 64;
    }
    if (load->askWidth >= 0) {
        *width = load->askWidth;
        *height = load->askWidth == 0 ? 0 : *height / 2 + 1;
    }
}

void prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *pages, gpointer data) {
    auto *load = static_cast<Load *>(data);
    HOST_FUZZ_CHECK(load->pixbuf == nullptr && pixbuf != nullptr);
    load->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    if (pages != nullptr) load->pages = GDK_PIXBUF_ANIMATION(g_object_ref(pages));
}

void updated(GdkPixbuf *pixbuf, int x, int y, int width, int height, gpointer data) {
    auto *load = static_cast<Load *>(data);
    HOST_FUZZ_CHECK(pixbuf == load->pixbuf);
    HOST_FUZZ_CHECK(x == 0 && y >= 0 && width == gdk_pixbuf_get_width(pixbuf) && height >= 1 &&
                    y + height <= gdk_pixbuf_get_height(pixbuf));
}

// Whether the host layer reads the page the loader decoded (page 0) as cut.
bool first_page_truncated(const uint8_t *data, size_t size) {
    const FilterApi &api = host_fuzz_filter();
    OpenImage image{};
    std::string error;
    if (!image_open_memory(api, data, size, &image, &error)) return false;
    PageReading reading = read_whole_page(api, image);
    image_close(api, &image);
    return reading.delivered && reading.truncated;
}

// Steps through a few of the animation's frames, the later pages, on
// gdk-pixbuf's clock (a GTimeVal, which GLib deprecates for its own).
void walk_pages(GdkPixbufAnimation *pages) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal start{0, 0};
    GdkPixbufAnimationIter *iter = gdk_pixbuf_animation_get_iter(pages, &start);
    for (int frame = 0; frame < 3; ++frame) {
        HOST_FUZZ_CHECK(gdk_pixbuf_animation_iter_get_pixbuf(iter) != nullptr);
        int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
        if (delay < 0) break;
        start.tv_usec += 1000 * delay;
        start.tv_sec += start.tv_usec / 1000000;
        start.tv_usec %= 1000000;
        gdk_pixbuf_animation_iter_advance(iter, &start);
    }
    g_object_unref(iter);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static GdkPixbufModule module = [] {
        GdkPixbufModule filled{};
        fill_vtable(&filled);
        return filled;
    }();
    Choices choices{data, size};
    Load load{-1, 0, 0, nullptr, nullptr};
    uint32_t sizing = choices.small(8);
    if (sizing == 1) load.askWidth = 0;
    if (sizing == 2) load.askWidth = 1 + static_cast<int>(choices.below(64));
    bool whole = choices.flag();  // one piece: the whole buffer at once
    bool early = choices.small(8) == 1;  // stopped before the last piece

    GError *error = nullptr;
    gpointer context = module.begin_load(size_asked, prepared, updated, &load, &error);
    HOST_FUZZ_CHECK(context != nullptr);
    bool fed = true;
    size_t given = 0;
    while (fed && given < size) {
        size_t piece = whole ? size - given : 1 + choices.below(4096);
        if (piece > size - given) piece = size - given;
        if (early && given + piece == size) break;
        fed = module.load_increment(context, data + given, static_cast<guint>(piece), &error) == TRUE;
        if (!fed) HOST_FUZZ_CHECK(error != nullptr && error->message[0] != '\0');
        given += piece;
    }
    g_clear_error(&error);
    bool loaded = module.stop_load(context, &error) == TRUE;
    if (!loaded) {
        HOST_FUZZ_CHECK(error != nullptr && error->message != nullptr && error->message[0] != '\0');
        g_clear_error(&error);
    }
    if (load.pixbuf != nullptr) {
        // The page's own size, or the smaller one asked for (the loader
        // scales rows down as they are decoded; gdk-pixbuf enlarges).
        int width = gdk_pixbuf_get_width(load.pixbuf);
        int height = gdk_pixbuf_get_height(load.pixbuf);
        HOST_FUZZ_CHECK(
            (width == load.width && height == load.height) ||
            (load.askWidth > 0 && width == load.askWidth && height == load.height / 2 + 1));
        HOST_FUZZ_CHECK(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDecodedPixels);
        if (loaded && !early &&
            gdk_pixbuf_get_option(load.pixbuf, "tspcx::warning") == nullptr) {
            HOST_FUZZ_CHECK(!first_page_truncated(data, size));
        }
        if (load.pages != nullptr) walk_pages(load.pages);
    } else if (loaded) {
        HOST_FUZZ_CHECK(load.askWidth == 0);  // a picture was declined, nothing else
    }
    g_clear_object(&load.pixbuf);
    g_clear_object(&load.pages);
    return 0;
}
