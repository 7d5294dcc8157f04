// The GdkPixbufAnimation of a multi-page file (page_animation.h): the file's
// bytes stay open through the filter, and an iterator decodes the page it
// turns to; the first page is the pixbuf the loader itself decoded.
#include "page_animation.h"

#include <new>
#include <string>

struct TspcxPageAnimation {
    GdkPixbufAnimation parent;
    const FilterApi *api;
    uint8_t *bytes;    // the file, owned
    OpenImage *image;  // open over `bytes`, owned
    FrameDecoder decode;
    GMutex lock;        // one page selected and read at a time: iterators may be on other threads
    GdkPixbuf *first;   // a reference, null until the loader made it
    int width, height;  // the first pixbuf's
    int pageWidth, pageHeight;  // the first page's
};
struct TspcxPageAnimationClass {
    GdkPixbufAnimationClass parent;
};

struct TspcxPageIter {
    GdkPixbufAnimationIter parent;
    TspcxPageAnimation *animation;  // a reference
    gint64 startUs;
    int32_t page;
    GdkPixbuf *frame;  // the page in view, a reference; null when no page could be read
};
struct TspcxPageIterClass {
    GdkPixbufAnimationIterClass parent;
};

G_DEFINE_TYPE(TspcxPageAnimation, tspcx_page_animation, GDK_TYPE_PIXBUF_ANIMATION)
G_DEFINE_TYPE(TspcxPageIter, tspcx_page_iter, GDK_TYPE_PIXBUF_ANIMATION_ITER)

namespace {

TspcxPageAnimation *pages_of(GdkPixbufAnimation *animation) {
    return G_TYPE_CHECK_INSTANCE_CAST(animation, tspcx_page_animation_get_type(),
                                      TspcxPageAnimation);
}

TspcxPageIter *iter_of(GdkPixbufAnimationIter *iter) {
    return G_TYPE_CHECK_INSTANCE_CAST(iter, tspcx_page_iter_get_type(), TspcxPageIter);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// gdk-pixbuf's times (GTimeVal; null for now) in microseconds.
gint64 microseconds(const GTimeVal *time) {
    if (time == nullptr) {
        return g_get_real_time();
    }
    return static_cast<gint64>(time->tv_sec) * G_USEC_PER_SEC + time->tv_usec;
}
G_GNUC_END_IGNORE_DEPRECATIONS

// One side of a later page's picture: the page's `side` in the proportion
// of the first picture to the first page, at least a pixel.
int frame_side(int side, int first, int firstPage) {
    if (first == firstPage) {
        return side;
    }
    auto scaled =
        static_cast<int>((static_cast<int64_t>(side) * first + firstPage / 2) / firstPage);
    return scaled > 0 ? scaled : 1;
}

// A new reference to page `page` (from 0), decoded now unless it is the
// first page the loader made; null when the page gives no picture.
GdkPixbuf *page_frame(TspcxPageAnimation *pages, int32_t page) {
    if (page == 0 && pages->first != nullptr) {
        return GDK_PIXBUF(g_object_ref(pages->first));
    }
    g_mutex_lock(&pages->lock);
    std::string message;
    GdkPixbuf *frame = nullptr;
    if (image_select(*pages->api, pages->image, page, &message)) {
        const DibImage &dib = pages->image->dib;
        frame = pages->decode(*pages->api, *pages->image,
                              frame_side(dib.width, pages->width, pages->pageWidth),
                              frame_side(dib.height, pages->height, pages->pageHeight));
    }
    g_mutex_unlock(&pages->lock);
    return frame;
}

gboolean animation_is_static_image(GdkPixbufAnimation *) { return FALSE; }

GdkPixbuf *animation_get_static_image(GdkPixbufAnimation *animation) {
    return pages_of(animation)->first;
}

void animation_get_size(GdkPixbufAnimation *animation, int *width, int *height) {
    TspcxPageAnimation *pages = pages_of(animation);
    if (width != nullptr) {
        *width = pages->width;
    }
    if (height != nullptr) {
        *height = pages->height;
    }
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GdkPixbufAnimationIter *animation_get_iter(GdkPixbufAnimation *animation, const GTimeVal *start) {
    auto *iter = iter_of(
        static_cast<GdkPixbufAnimationIter *>(g_object_new(tspcx_page_iter_get_type(), nullptr)));
    iter->animation = pages_of(GDK_PIXBUF_ANIMATION(g_object_ref(animation)));
    iter->startUs = microseconds(start);
    iter->page = 0;
    iter->frame = page_frame(iter->animation, 0);
    return GDK_PIXBUF_ANIMATION_ITER(iter);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void animation_finalize(GObject *object) {
    TspcxPageAnimation *pages = pages_of(GDK_PIXBUF_ANIMATION(object));
    image_close(*pages->api, pages->image);
    delete pages->image;
    g_free(pages->bytes);
    g_clear_object(&pages->first);
    g_mutex_clear(&pages->lock);
    G_OBJECT_CLASS(tspcx_page_animation_parent_class)->finalize(object);
}

int iter_get_delay_time(GdkPixbufAnimationIter *) { return kPageDelayMs; }

GdkPixbuf *iter_get_pixbuf(GdkPixbufAnimationIter *iter) { return iter_of(iter)->frame; }

// Every page is whole before a viewer sees the animation.
gboolean iter_on_currently_loading_frame(GdkPixbufAnimationIter *) { return FALSE; }

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
gboolean iter_advance(GdkPixbufAnimationIter *base, const GTimeVal *now) {
    TspcxPageIter *iter = iter_of(base);
    gint64 elapsed = microseconds(now) - iter->startUs;
    if (elapsed < 0) {  // the clock went back: the pages start again from now
        iter->startUs += elapsed;
        elapsed = 0;
    }
    gint64 turns = elapsed / (static_cast<gint64>(kPageDelayMs) * 1000);
    auto page = static_cast<int32_t>(turns % iter->animation->image->pageCount);
    if (page == iter->page) {
        return FALSE;
    }
    iter->page = page;
    GdkPixbuf *frame = page_frame(iter->animation, page);
    if (frame == nullptr) {
        return FALSE;
    }
    g_clear_object(&iter->frame);
    iter->frame = frame;
    return TRUE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void iter_finalize(GObject *object) {
    TspcxPageIter *iter = iter_of(GDK_PIXBUF_ANIMATION_ITER(object));
    g_clear_object(&iter->frame);
    g_object_unref(iter->animation);
    G_OBJECT_CLASS(tspcx_page_iter_parent_class)->finalize(object);
}

}  // namespace

static void tspcx_page_animation_class_init(TspcxPageAnimationClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = animation_finalize;
    GdkPixbufAnimationClass *animation = GDK_PIXBUF_ANIMATION_CLASS(klass);
    animation->is_static_image = animation_is_static_image;
    animation->get_static_image = animation_get_static_image;
    animation->get_size = animation_get_size;
    animation->get_iter = animation_get_iter;
}

static void tspcx_page_animation_init(TspcxPageAnimation *pages) { g_mutex_init(&pages->lock); }

static void tspcx_page_iter_class_init(TspcxPageIterClass *klass) {
    G_OBJECT_CLASS(klass)->finalize = iter_finalize;
    GdkPixbufAnimationIterClass *iter = GDK_PIXBUF_ANIMATION_ITER_CLASS(klass);
    iter->get_delay_time = iter_get_delay_time;
    iter->get_pixbuf = iter_get_pixbuf;
    iter->on_currently_loading_frame = iter_on_currently_loading_frame;
    iter->advance = iter_advance;
}

static void tspcx_page_iter_init(TspcxPageIter *) {}

GdkPixbufAnimation *page_animation_new(const FilterApi &api, uint8_t *bytes, uint64_t size,
                                       FrameDecoder decode) {
    auto *image = new (std::nothrow) OpenImage();
    std::string message;
    if (image == nullptr || !image_open_memory(api, bytes, size, image, &message)) {
        delete image;
        return nullptr;
    }
    TspcxPageAnimation *pages = pages_of(
        static_cast<GdkPixbufAnimation *>(g_object_new(tspcx_page_animation_get_type(), nullptr)));
    pages->api = &api;
    pages->bytes = bytes;
    pages->image = image;
    pages->decode = decode;
    pages->width = pages->pageWidth = image->dib.width;
    pages->height = pages->pageHeight = image->dib.height;
    return GDK_PIXBUF_ANIMATION(pages);
}

void page_animation_set_first(GdkPixbufAnimation *animation, GdkPixbuf *first) {
    TspcxPageAnimation *pages = pages_of(animation);
    g_clear_object(&pages->first);
    pages->first = GDK_PIXBUF(g_object_ref(first));
    pages->width = gdk_pixbuf_get_width(first);
    pages->height = gdk_pixbuf_get_height(first);
}
