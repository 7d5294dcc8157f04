// libFuzzer target over the host layer: the input opened from memory or
// through a reader with a buffer of the input's choosing, up to three pages
// selected and described, ruled, positioned at a chosen row and read in
// bands of a chosen size, rows expanded to RGB (each band's first and
// last) and the palette built.
// Whatever the bytes: every failure says why, the DIB holds the page's rows
// and no more, and a page whose rows ran past the data never reads as a
// clean success without a warning.
#include <cstring>
#include <string>
#include <vector>

#include "bands.h"
#include "choices.h"
#include "host_fuzz.h"
#include "page_rules.h"
#include "palette.h"
#include "pixels.h"

namespace {

// A page's stride is its width's bits rounded up to whole 32-bit words.
void check_dib(const DibImage &dib) {
    HOST_FUZZ_CHECK(dib.bitCount == 1 || dib.bitCount == 4 || dib.bitCount == 8 ||
                    dib.bitCount == 24);
    HOST_FUZZ_CHECK(dib.colourCount == (dib.bitCount == 24 ? 0u : 1u << dib.bitCount));
    if (dib.width > 0 && dib.height > 0) {  // else no pixels: a stride of 0
        uint64_t words = (static_cast<uint64_t>(dib.width) * dib.bitCount + 31) / 32;
        HOST_FUZZ_CHECK(dib.stride == words * 4);
    }
}

// Reads the current page from a chosen row in bands of a chosen size; false
// when a band failed (the failure said why).
bool read_page(const FilterApi &api, const OpenImage &image, Choices *choices, bool *warned) {
    const DibImage &dib = image.dib;
    PageBands bands = page_bands(dib, uint64_t{1} << choices->small(24));
    HOST_FUZZ_CHECK(bands.rowsPerBand >= 1 && bands.rowsPerBand <= bands.height);
    uint32_t start = choices->flag() ? choices->below(bands.height) : 0;
    uint32_t status = start_at_row(api, image, start);
    if (status != ST_OK) {
        HOST_FUZZ_CHECK(!filter_error(api).empty());
        return false;
    }
    std::vector<uint8_t> band(static_cast<size_t>(bands.rowsPerBand) * bands.stride);
    std::vector<uint8_t> rgb(static_cast<size_t>(dib.width) * 3);
    RgbExpansion expansion = rgb_expansion(dib);
    Palette palette = palette_of(dib);
    HOST_FUZZ_CHECK(palette.count == dib.colourCount);
    STATUSINFO progress{};
    for (uint32_t first = start; first < bands.height; first += bands.rowsPerBand) {
        uint32_t rows = band_rows(bands, first);
        HOST_FUZZ_CHECK(rows >= 1 && first + rows <= bands.height);
        status = read_band(api, image, bands, band.data(), rows, &progress);
        if (status != ST_OK) {
            HOST_FUZZ_CHECK(!filter_error(api).empty());
            return false;
        }
        // No pixel value changes the expansion's path or what it touches
        // (an index of any value has its entry), so a band's first and
        // last rows, band_row's two ends, stand for all of its rows.
        expand_row_rgb(expansion, band_row(bands, band.data(), rows, 0), rgb.data());
        if (rows > 1) {
            expand_row_rgb(expansion, band_row(bands, band.data(), rows, rows - 1), rgb.data());
        }
    }
    *warned = *warned || start != 0;  // a page read from the middle is not the whole page
    return true;
}

void visit_page(const FilterApi &api, OpenImage *image, int32_t page, Choices *choices,
                bool *warned) {
    std::string error;
    bool current = page == image->current && image->described;
    if (!current && !image_select(api, image, page, &error)) {
        HOST_FUZZ_CHECK(!error.empty());
        return;
    }
    HOST_FUZZ_CHECK(image->described && image->current == page);
    const DibImage &dib = image->dib;
    check_dib(dib);
    if (!page_describes_image(dib, &error)) {
        HOST_FUZZ_CHECK(!error.empty());
        return;
    }
    PageRules rules{choices->flag(), choices->flag()};
    bool pageWarned = *warned || !colour_table_warning(image->facts, rules.partial).empty();
    uint32_t status = ST_OK;
    PageRefusal refusal = check_page(api, *image, rules, &error, &status);
    if (refusal == PageRefusal::ShortData) {
        HOST_FUZZ_CHECK(status != ST_OK && !filter_error(api).empty());
        return;
    }
    if (refusal != PageRefusal::None) {
        HOST_FUZZ_CHECK(!error.empty());
        return;
    }
    if (!decodable(dib)) return;
    if (rules.lenient || rules.partial) pageWarned = true;  // the host reports what it took
    if (read_page(api, *image, choices, &pageWarned)) {
        // A clean success: the rows were in the data, or a warning said otherwise.
        HOST_FUZZ_CHECK(pageWarned || !image->file->endSeen);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FilterApi &api = host_fuzz_filter();
    Choices choices{data, size};
    FuzzBytes bytes{data, size};
    OpenImage image{};
    std::string error;
    bool opened = choices.flag()
                      ? image_open_reader(api, fuzz_bytes_read_at, &bytes, size, 1 + choices.below(1u << 16),
                                          &image, &error)
                      : image_open_memory(api, data, size, &image, &error);
    if (!opened) {
        HOST_FUZZ_CHECK(!error.empty());
        return 0;
    }
    HOST_FUZZ_CHECK(image.pageCount >= 1 && image.pageCount <= kDcxMaxPages);
    bool warned = !directory_warning(image.pageCount).empty();
    const int32_t pages[] = {0, static_cast<int32_t>(choices.below(image.pageCount)),
                             image.pageCount - 1};
    for (int32_t page : pages) visit_page(api, &image, page, &choices, &warned);
    image_close(api, &image);
    return 0;
}
