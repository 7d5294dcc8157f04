// The pages of a multi-page file as the frames of a GdkPixbufAnimation: a
// viewer that plays animations turns the pages, one every kPageDelayMs.
#ifndef TSPCX_PIXBUF_PAGE_ANIMATION_H
#define TSPCX_PIXBUF_PAGE_ANIMATION_H

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>

#include "filter_api.h"
#include "image.h"

// How long each page is shown before the next; after the last page the
// first comes again.
constexpr int kPageDelayMs = 5000;

// Decodes the current page of `image` into a new pixbuf of `width` x
// `height` (the page's own size, or smaller); null when the page gives none
// (a damaged page leaves the page before it in view).
using FrameDecoder = GdkPixbuf *(*)(const FilterApi &api, const OpenImage &image, int width,
                                    int height);

// An animation of the pages of the file in `bytes` (`size` of them, from
// g_malloc), which it takes over: later pages are decoded when an iterator
// reaches them, so a load that wants one picture costs one page. Null when
// the file cannot be opened again; `bytes` are then still the caller's.
GdkPixbufAnimation *page_animation_new(const FilterApi &api, uint8_t *bytes, uint64_t size,
                                       FrameDecoder decode);

// The first page's pixbuf, decoded by the loader itself (and still being
// filled while the loader announces its rows): the static image and frame 1.
// Its size is the animation's; when it is smaller than the page, every
// later page is made smaller in the same proportion.
void page_animation_set_first(GdkPixbufAnimation *animation, GdkPixbuf *first);

#endif
