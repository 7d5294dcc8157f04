// PNG's row filters: the five filters (each byte less a prediction from its
// neighbours to the left and above), the choice of one for each row, and for
// 1-bit pages the choice, chunk by chunk, between filtered rows and rows as
// they are. Rows come in the DIB's byte order (24-bit pixels blue, green,
// red) and go out filtered in PNG's (red, green, blue), each behind its
// filter byte.
#ifndef PCXCONV_PNG_FILTERS_H
#define PCXCONV_PNG_FILTERS_H

#include <cstddef>
#include <cstdint>
#include <functional>

enum PngFilter : uint8_t { kFilterNone = 0, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

// The usual choice of encoders: the filter whose residues, read as signed
// bytes, have the smallest sum of magnitudes (the first of equal sums), of
// the filters from None to `last`. `prior` is the row above, `bpp` the bytes
// per pixel (1 below 8 bits).
PngFilter png_choose_filter(const uint8_t *row, const uint8_t *prior, uint32_t bytes, uint32_t bpp,
                            PngFilter last);
// The filters a page's rows choose from: all five for 24-bit pixels; for
// 1-bit rows None, Sub and Up, as Average and Paeth predict a byte of eight
// pixels from the sum of its neighbours' bits, which bilevel pages never
// follow (their rows chosen so come 1 to 7 percent larger).
inline PngFilter png_last_filter(uint16_t bitCount) {
    return bitCount == 1 ? kFilterUp : kFilterPaeth;
}
// The filter byte, then the row's `bytes` residues under `filter`.
void png_filter_row(PngFilter filter, const uint8_t *row, const uint8_t *prior, uint32_t bytes,
                    uint32_t bpp, uint8_t *out);

// Rows of a page in the DIB's byte order, `rowBytes` bytes each, one after
// the other; `prior` is the row above the first (a row of zeros above the
// page's first).
struct PngRows {
    const uint8_t *first;
    uint32_t count;
    const uint8_t *prior;
    uint32_t rowBytes;
    uint16_t bitCount;
};

// `rowBytes + 1` bytes a row: the filter byte and the residues.
inline size_t png_filtered_row_bytes(uint32_t rowBytes) {
    return static_cast<size_t>(rowBytes) + 1;
}

// Filters the rows into `out`: each with its own filter when `adaptive`,
// else every row unfiltered.
void png_filter_rows(const PngRows &rows, bool adaptive, uint8_t *out);

// How deflate is to treat a stretch of filtered rows (zlib's Z_FILTERED,
// Z_RLE and Z_DEFAULT_STRATEGY).
enum class PngStrategy : uint8_t { Filtered, Runs, Default };

// The way a 1-bit chunk goes into the stream: filtered or not, and deflated
// with which strategy.
struct PngChunkWay {
    bool filtered;
    PngStrategy strategy;
};

// The deflated size of `bytes` bytes of filtered rows under `strategy`, with
// no dictionary: the choice's trial runs.
using PngTrialSize = std::function<size_t(PngStrategy strategy, const uint8_t *data, size_t bytes)>;

// The choice for a 1-bit chunk (`rows`): up to `sampleRows` rows from all
// over it, filtered both ways into `sample` (room for 2 * sampleRows filtered
// rows), deflated by `trialSize`; the smaller wins.
PngChunkWay png_choose_chunk_way(const PngRows &rows, uint32_t sampleRows, uint8_t *sample,
                                 const PngTrialSize &trialSize);

#endif
