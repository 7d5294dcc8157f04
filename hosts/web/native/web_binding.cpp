// The WebAssembly module's functions for the package's JavaScript: the
// filter linked in (its entry points bound into a FilterApi without a
// module to load), an image opened over bytes the caller moved into linear
// memory, its pages described, and rows read in bands as RGBA.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bands.h"
#include "filter_api.h"
#include "image.h"
#include "palette.h"
#include "pixels.h"
#include "tsfl_global.h"

namespace {

// The entry points of the filter compiled into this module.
FilterApi linked_filter() {
    FilterApi api{};
    api.verify_img = TSFLverify_img;
    api.get_ver = TSFLget_ver;
    api.error_string = TSFLerror_string;
    api.init_image = TSFLinit_image;
    api.set_page = TSFLset_page;
    api.get_page = TSFLget_page;
    api.close_image = TSFLclose_image;
    api.set_row = TSFLset_row;
    api.read_rows = TSFLread_rows;
    api.build_dib_head = TSFLbuildDIBhead;
    api.global_handle = GlobalHandle;
    api.global_unlock = GlobalUnlock;
    api.global_free = GlobalFree;
    return api;
}

const FilterApi &filter() {
    static const FilterApi api = linked_filter();
    return api;
}

// The facts of the current page, in the order index.js reads them.
enum Fact {
    kWidth,
    kHeight,
    kBitCount,
    kColourCount,
    kHorizontalDpi,
    kVerticalDpi,
    kVersion,
    kBitsPerPlane,
    kPlanes,
    kFactCount
};

struct WebImage {
    OpenImage image;
    uint8_t *bytes;  // the file, moved in by the caller; freed at close
    int32_t facts[kFactCount];
    uint8_t palette[kMaxPaletteColours * 4];  // RGBA, 255 alpha
    RgbExpansion expansion;
    uint32_t nextRow;  // the row the filter reads next, or UINT32_MAX when unknown
    std::vector<uint8_t> band;
};

// The last failure's message and the filter's status for it.
std::string last_error;
uint32_t last_status = 0;

void fail(const std::string &message, uint32_t status) {
    last_error = message;
    last_status = status;
}

void describe_current(WebImage *web) {
    const DibImage &dib = web->image.dib;
    const PageFacts &facts = web->image.facts;
    web->facts[kWidth] = dib.width;
    web->facts[kHeight] = dib.height;
    web->facts[kBitCount] = dib.bitCount;
    web->facts[kColourCount] = static_cast<int32_t>(dib.colourCount);
    web->facts[kHorizontalDpi] = facts.hDpi;
    web->facts[kVerticalDpi] = facts.vDpi;
    web->facts[kVersion] = facts.version;
    web->facts[kBitsPerPlane] = facts.bitsPerPixel;
    web->facts[kPlanes] = facts.planes;
    Palette palette = palette_of(dib);
    std::memcpy(web->palette, palette.rgba, sizeof web->palette);
    web->expansion = rgb_expansion(dib);
    web->nextRow = UINT32_MAX;
}

// Widens the RGB triples at the start of a row of `width` RGBA pixels in
// place, from the end so that no triple is overwritten before it moves.
void widen_rgb_to_rgba(uint8_t *row, uint32_t width) {
    for (uint32_t x = width; x-- > 0;) {
        const uint8_t *rgb = row + 3 * x;
        uint8_t *rgba = row + 4 * x;
        const uint8_t r = rgb[0], g = rgb[1], b = rgb[2];
        rgba[0] = r;
        rgba[1] = g;
        rgba[2] = b;
        rgba[3] = 255;
    }
}

}  // namespace

extern "C" {

// Opens the `size` bytes at `bytes` (from malloc; the image frees them, and
// so does a failed open) and describes page 0. Null on failure.
EMSCRIPTEN_KEEPALIVE WebImage *tspcx_web_open(uint8_t *bytes, uint32_t size) {
    auto *web = new (std::nothrow) WebImage{};
    if (web == nullptr) {
        std::free(bytes);
        fail("out of memory", ST_NOMEM);
        return nullptr;
    }
    web->bytes = bytes;
    std::string error;
    if (!image_open_memory(filter(), bytes, size, &web->image, &error)) {
        fail(error, web->image.failedStatus);
        std::free(bytes);
        delete web;
        return nullptr;
    }
    describe_current(web);
    return web;
}

EMSCRIPTEN_KEEPALIVE const char *tspcx_web_error() { return last_error.c_str(); }
EMSCRIPTEN_KEEPALIVE uint32_t tspcx_web_error_status() { return last_status; }
EMSCRIPTEN_KEEPALIVE int32_t tspcx_web_page_count(const WebImage *web) {
    return web->image.pageCount;
}
EMSCRIPTEN_KEEPALIVE const int32_t *tspcx_web_facts(const WebImage *web) { return web->facts; }
EMSCRIPTEN_KEEPALIVE const uint8_t *tspcx_web_palette(const WebImage *web) { return web->palette; }

// Makes `page` (0-based) current; 1 when it is described.
EMSCRIPTEN_KEEPALIVE int32_t tspcx_web_select(WebImage *web, int32_t page) {
    std::string error;
    if (!image_select(filter(), &web->image, page, &error)) {
        fail(error, web->image.failedStatus);
        return 0;
    }
    describe_current(web);
    return 1;
}

// Writes `rows` rows of the current page from row `first` (from the top)
// as RGBA, width * 4 bytes a row, to `out`; 1 on success.
EMSCRIPTEN_KEEPALIVE int32_t tspcx_web_read_rgba(WebImage *web, uint32_t first, uint32_t rows,
                                                 uint8_t *out) {
    std::string error;
    if (!page_describes_image(web->image.dib, &error)) {
        fail(error, 0);
        return 0;
    }
    const PageBands bands{static_cast<uint32_t>(web->image.dib.height),
                          static_cast<uint32_t>(web->image.dib.stride), rows};
    if (first != web->nextRow) {
        uint32_t status = start_at_row(filter(), web->image, first);
        if (status != ST_OK) {
            fail(filter_error(filter()), status);
            web->nextRow = UINT32_MAX;
            return 0;
        }
    }
    const size_t bandBytes = static_cast<size_t>(rows) * bands.stride;
    if (web->band.size() < bandBytes) {
        web->band.assign(bandBytes, 0);
    }
    uint32_t status = read_band(filter(), web->image, bands, web->band.data(), rows, nullptr);
    if (status != ST_OK) {
        fail(filter_error(filter()), status);
        web->nextRow = UINT32_MAX;
        return 0;
    }
    const uint32_t width = web->expansion.width;
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t *row = out + static_cast<size_t>(i) * width * 4;
        expand_row_rgb(web->expansion, band_row(bands, web->band.data(), rows, i), row);
        widen_rgb_to_rgba(row, width);
    }
    web->nextRow = first + rows;
    return 1;
}

EMSCRIPTEN_KEEPALIVE void tspcx_web_close(WebImage *web) {
    if (web == nullptr) return;
    image_close(filter(), &web->image);
    std::free(web->bytes);
    delete web;
}

// The bytes malloc has handed out and not had back: what the tests watch
// across thousands of files.
EMSCRIPTEN_KEEPALIVE uint32_t tspcx_web_heap_in_use() {
    return static_cast<uint32_t>(mallinfo().uordblks);
}

}  // extern "C"
