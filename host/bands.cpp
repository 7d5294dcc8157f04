// Bands of rows: their sizes, their memory and the filter's reads into them.
#include "bands.h"

#include <cstdlib>
#include <cstring>

uint32_t rows_per_band(uint64_t bandBytes, uint64_t stride, uint32_t height) {
    // A stride of 0 would divide by zero, so the whole page becomes one band. Otherwise 1 MiB at a
    // stride of 3000 gives 349 rows.
    uint64_t rows = stride > 0 ? bandBytes / stride : height;
    // A row larger than the band size still gets a band of its own; with 0 rows a caller's loop
    // would never advance.
    if (rows == 0) rows = 1;
    return rows < height ? static_cast<uint32_t>(rows) : height;
}

PageBands page_bands(const DibImage &dib, uint64_t bandBytes) {
    PageBands bands{};
    bands.height = dib.height > 0 ? static_cast<uint32_t>(dib.height) : 0;
    bands.stride = static_cast<uint32_t>(dib.stride);
    bands.rowsPerBand = rows_per_band(bandBytes, dib.stride, bands.height);
    return bands;
}

uint32_t band_rows(const PageBands &bands, uint32_t first) {
    // `first` must not exceed the height, or the subtraction wraps. With 10 rows in bands of 4,
    // the band at row 8 has 2.
    uint32_t left = bands.height - first;
    return left < bands.rowsPerBand ? left : bands.rowsPerBand;
}

uint8_t *band_allocate(const PageBands &bands) {
    return static_cast<uint8_t *>(
        std::malloc(static_cast<size_t>(bands.rowsPerBand) * bands.stride));
}

void band_free(uint8_t *band) { std::free(band); }

uint32_t start_at_row(const FilterApi &api, const OpenImage &image, uint32_t row) {
    return api.set_row(image.handle, row);
}

uint32_t read_band(const FilterApi &api, const OpenImage &image, const PageBands &bands,
                   uint8_t *band, uint32_t rows, STATUSINFO *status) {
    std::memset(band, 0, static_cast<size_t>(rows) * bands.stride);
    return api.read_rows(image.handle, band, rows, bands.stride, 0, status);
}
