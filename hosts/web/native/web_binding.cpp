// The WebAssembly module's functions for the package's JavaScript: the
// filter linked in (its entry points bound into a FilterApi without a
// module to load), an image opened over bytes the caller moved into linear
// memory, its pages described, and rows read in bands as RGBA into a
// buffer of the image's that the JavaScript copies out.
#include <emscripten/emscripten.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bands.h"
#include "filter_api.h"
#include "image.h"
#include "palette.h"
#include "rgba_rows.h"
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
    RgbaExpansion expansion;
    uint32_t nextRow;           // the row the filter reads next, or UINT32_MAX when unknown
    std::vector<uint8_t> band;  // DIB rows, a cache-sized chunk of the call's rows at a time
    uint8_t *rgba;              // the last call's RGBA rows, from malloc; freed at close
    size_t rgbaCapacity;
};

// DIB bytes the filter decodes at once before they are widened: small
// enough to stay in cache between the two.
constexpr size_t kChunkBytes = 128 << 10;
// Bytes past a band's end that a 24-bit row's 16-byte loads may touch.
constexpr size_t kBandSlack = 16;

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
    const uint32_t width = dib.width > 0 ? static_cast<uint32_t>(dib.width) : 0;
    rgba_expansion(&web->expansion, dib.bitCount, width, web->palette);
    web->nextRow = UINT32_MAX;
}

// Grows the image's RGBA buffer to at least `bytes`; false without memory.
bool reserve_rgba(WebImage *web, size_t bytes) {
    if (web->rgbaCapacity >= bytes) return true;
    std::free(web->rgba);
    web->rgba = static_cast<uint8_t *>(std::malloc(bytes));
    web->rgbaCapacity = web->rgba != nullptr ? bytes : 0;
    return web->rgba != nullptr;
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

// A buffer of the image's of at least `bytes` for tspcx_web_read_rgba's
// rows, kept until the next call or close; null without memory.
EMSCRIPTEN_KEEPALIVE uint8_t *tspcx_web_rgba_buffer(WebImage *web, uint32_t bytes) {
    // Never null for 0 bytes: a page without rows still reaches the read's checks.
    if (!reserve_rgba(web, std::max<size_t>(bytes, 1))) {
        fail("out of memory", ST_NOMEM);
        return nullptr;
    }
    return web->rgba;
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
    const uint32_t stride = static_cast<uint32_t>(web->image.dib.stride);
    const PageBands bands{static_cast<uint32_t>(web->image.dib.height), stride,
                          rows_per_band(kChunkBytes, stride, rows)};
    if (first != web->nextRow) {
        uint32_t status = start_at_row(filter(), web->image, first);
        if (status != ST_OK) {
            fail(filter_error(filter()), status);
            web->nextRow = UINT32_MAX;
            return 0;
        }
    }
    const size_t rowBytes = static_cast<size_t>(web->expansion.width) * 4;
    const size_t bandBytes = static_cast<size_t>(bands.rowsPerBand) * stride + kBandSlack;
    if (web->band.size() < bandBytes) web->band.assign(bandBytes, 0);
    for (uint32_t done = 0; done < rows;) {
        const uint32_t chunk = std::min(bands.rowsPerBand, rows - done);
        uint32_t status = read_band(filter(), web->image, bands, web->band.data(), chunk, nullptr);
        if (status != ST_OK) {
            fail(filter_error(filter()), status);
            web->nextRow = UINT32_MAX;
            return 0;
        }
        for (uint32_t i = 0; i < chunk; ++i, out += rowBytes) {
            expand_row_rgba(web->expansion, band_row(bands, web->band.data(), chunk, i), out);
        }
        done += chunk;
    }
    web->nextRow = first + rows;
    return 1;
}

EMSCRIPTEN_KEEPALIVE void tspcx_web_close(WebImage *web) {
    if (web == nullptr) return;
    image_close(filter(), &web->image);
    std::free(web->rgba);
    std::free(web->bytes);
    delete web;
}

// The bytes malloc has handed out and not had back: what the tests watch
// across thousands of files.
EMSCRIPTEN_KEEPALIVE uint32_t tspcx_web_heap_in_use() {
    return static_cast<uint32_t>(mallinfo().uordblks);
}

}  // extern "C"
