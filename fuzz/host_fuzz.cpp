// The hosts' fuzz targets' shared pieces (host_fuzz.h).
#include "host_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bands.h"
#include "page_rules.h"

void host_fuzz_broken(const char *rule, const char *file, int line) {
    std::fprintf(stderr, "fuzz check failed (%s:%d): %s\n", file, line, rule);
    std::abort();
}

const FilterApi &host_fuzz_filter() {
    // The lambda runs once and the static keeps its pointer for later calls; a failed bind aborts,
    // so the dereference below never meets null.
    static const FilterApi *api = [] {
        std::string error;
        const FilterApi *bound = shared_filter(&error);
        if (bound == nullptr) {
            std::fprintf(stderr, "fuzz: the filter cannot be loaded: %s\n", error.c_str());
            std::abort();
        }
        return bound;
    }();
    return *api;
}

uint32_t fuzz_bytes_read_at(void *context, uint64_t position, void *destination, uint32_t count) {
    const auto *bytes = static_cast<const FuzzBytes *>(context);
    // Returning here when the position is at or past the end keeps the unsigned subtraction below
    // from wrapping.
    if (position >= bytes->size) return 0;
    uint64_t left = bytes->size - position;
    uint32_t taken = left < count ? static_cast<uint32_t>(left) : count;
    std::memcpy(destination, bytes->data + position, taken);
    return taken;
}

bool decodable(const DibImage &dib) {
    // The sign tests come first, so a negative dimension never reaches the unsigned casts; 4096 by
    // 4096 is exactly the limit and still passes.
    return dib.width > 0 && dib.height > 0 &&
           static_cast<uint64_t>(dib.width) * static_cast<uint64_t>(dib.height) <= kMaxDecodedPixels;
}

PageReading read_whole_page(const FilterApi &api, const OpenImage &image) {
    PageReading reading{};
    std::string error;
    uint32_t status = ST_OK;
    if (check_page(api, image, PageRules{false, false}, &error, &status) != PageRefusal::None) {
        reading.refused = true;
        return reading;
    }
    // The result is still all false here, so a failed positioning counts as neither refused nor
    // delivered.
    if (start_at_row(api, image, 0) != ST_OK) return reading;
    PageBands bands = page_bands(image.dib, 1u << 20);
    uint8_t *band = band_allocate(bands);
    HOST_FUZZ_CHECK(band != nullptr);
    reading.delivered = true;
    // Each read goes on from the row where the last one ended, so the page is positioned only
    // once; the first status other than ST_OK ends the loop.
    for (uint32_t first = 0; reading.delivered && first < bands.height; first += bands.rowsPerBand) {
        reading.delivered = read_band(api, image, bands, band, band_rows(bands, first), nullptr) == ST_OK;
    }
    band_free(band);
    reading.truncated = image.file->endSeen;
    return reading;
}
