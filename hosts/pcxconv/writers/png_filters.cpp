// The five row filters, sixteen bytes at a time with SSE2, and the choices
// between them.
#include "png_filters.h"

#include <cstring>

#include <emmintrin.h>

namespace {

// The stripes of rows the choice for a 1-bit chunk looks at (sample_row).
constexpr uint32_t kSampleStripes = 4;

inline uint32_t magnitude(uint8_t residue) { return residue < 128 ? residue : 256u - residue; }

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The filtered byte `i` of `row` under `filter`, with `prior` the row above
// and `bpp` the bytes per pixel.
inline uint8_t residue(PngFilter filter, const uint8_t *row, const uint8_t *prior, uint32_t i,
                       uint32_t bpp) {
    uint8_t x = row[i];
    uint8_t a = i >= bpp ? row[i - bpp] : 0;
    uint8_t b = prior[i];
    uint8_t c = i >= bpp ? prior[i - bpp] : 0;
    switch (filter) {
        case kFilterNone:
            return x;
        case kFilterSub:
            return static_cast<uint8_t>(x - a);
        case kFilterUp:
            return static_cast<uint8_t>(x - b);
        case kFilterAverage:
            return static_cast<uint8_t>(x - ((a + b) >> 1));
        case kFilterPaeth:
            return static_cast<uint8_t>(x - paeth(a, b, c));
    }
    return x;
}

// Sixteen bytes at a time with SSE2 (the x86-64 baseline): the byte at i and
// its neighbours a (left), b (above), c (above left).
struct Neighbours {
    __m128i x, a, b, c;
};

inline Neighbours load_neighbours(const uint8_t *row, const uint8_t *prior, uint32_t i,
                                  uint32_t bpp) {
    auto at = [](const uint8_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    };
    return Neighbours{at(row + i), at(row + i - bpp), at(prior + i), at(prior + i - bpp)};
}

inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The Paeth predictor of eight 16-bit lanes, ties resolved as in paeth().
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
    __m128i towardsB = _mm_sub_epi16(b, c);
    __m128i towardsA = _mm_sub_epi16(a, c);
    __m128i pa = abs16(towardsB);
    __m128i pb = abs16(towardsA);
    __m128i pc = abs16(_mm_add_epi16(towardsA, towardsB));
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i notB = _mm_cmpgt_epi16(pb, pc);
    __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

inline __m128i paeth_residues(const Neighbours &n) {
    __m128i zero = _mm_setzero_si128();
    __m128i low = paeth16(_mm_unpacklo_epi8(n.a, zero), _mm_unpacklo_epi8(n.b, zero),
                          _mm_unpacklo_epi8(n.c, zero));
    __m128i high = paeth16(_mm_unpackhi_epi8(n.a, zero), _mm_unpackhi_epi8(n.b, zero),
                           _mm_unpackhi_epi8(n.c, zero));
    return _mm_sub_epi8(n.x, _mm_packus_epi16(low, high));
}

inline __m128i average_residues(const Neighbours &n) {
    // _mm_avg_epu8 rounds up; the filter rounds down.
    __m128i odd = _mm_and_si128(_mm_xor_si128(n.a, n.b), _mm_set1_epi8(1));
    return _mm_sub_epi8(n.x, _mm_sub_epi8(_mm_avg_epu8(n.a, n.b), odd));
}

inline __m128i residues16(PngFilter filter, const Neighbours &n) {
    switch (filter) {
        case kFilterSub:
            return _mm_sub_epi8(n.x, n.a);
        case kFilterUp:
            return _mm_sub_epi8(n.x, n.b);
        case kFilterAverage:
            return average_residues(n);
        case kFilterPaeth:
            return paeth_residues(n);
        default:
            return n.x;
    }
}

// Sums of the magnitudes of sixteen residues read as signed bytes, added
// into the two 64-bit lanes of `sum`.
inline __m128i add_magnitudes(__m128i sum, __m128i residues) {
    __m128i zero = _mm_setzero_si128();
    __m128i magnitudes = _mm_min_epu8(residues, _mm_sub_epi8(zero, residues));
    return _mm_add_epi64(sum, _mm_sad_epu8(magnitudes, zero));
}

uint64_t lanes_total(__m128i sum) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(sum)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
}

}  // namespace

PngFilter png_choose_filter(const uint8_t *row, const uint8_t *prior, uint32_t bytes, uint32_t bpp,
                            PngFilter last) {
    uint64_t sums[5] = {0, 0, 0, 0, 0};
    int filters = last + 1;
    uint32_t i = 0;
    for (; i < bpp && i < bytes; ++i) {
        for (int f = 0; f < filters; ++f) {
            sums[f] += magnitude(residue(static_cast<PngFilter>(f), row, prior, i, bpp));
        }
    }
    __m128i vector[5];
    for (__m128i &v : vector) v = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        Neighbours n = load_neighbours(row, prior, i, bpp);
        vector[kFilterNone] = add_magnitudes(vector[kFilterNone], n.x);
        vector[kFilterSub] = add_magnitudes(vector[kFilterSub], _mm_sub_epi8(n.x, n.a));
        vector[kFilterUp] = add_magnitudes(vector[kFilterUp], _mm_sub_epi8(n.x, n.b));
        if (filters > kFilterAverage) {
            vector[kFilterAverage] = add_magnitudes(vector[kFilterAverage], average_residues(n));
        }
        if (filters > kFilterPaeth) {
            vector[kFilterPaeth] = add_magnitudes(vector[kFilterPaeth], paeth_residues(n));
        }
    }
    for (; i < bytes; ++i) {
        for (int f = 0; f < filters; ++f) {
            sums[f] += magnitude(residue(static_cast<PngFilter>(f), row, prior, i, bpp));
        }
    }
    PngFilter best = kFilterNone;
    for (int f = 0; f < filters; ++f) {
        sums[f] += lanes_total(vector[f]);
        if (sums[f] < sums[best]) best = static_cast<PngFilter>(f);
    }
    return best;
}

void png_filter_row(PngFilter filter, const uint8_t *row, const uint8_t *prior, uint32_t bytes,
                    uint32_t bpp, uint8_t *out) {
    out[0] = filter;
    uint8_t *residues = out + 1;
    if (filter == kFilterNone) {
        std::memcpy(residues, row, bytes);
        return;
    }
    uint32_t i = 0;
    for (; i < bpp && i < bytes; ++i) residues[i] = residue(filter, row, prior, i, bpp);
    for (; i + 16 <= bytes; i += 16) {
        __m128i r = residues16(filter, load_neighbours(row, prior, i, bpp));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(residues + i), r);
    }
    for (; i < bytes; ++i) residues[i] = residue(filter, row, prior, i, bpp);
}

void png_filter_rows(const PngRows &rows, bool adaptive, uint8_t *out) {
    uint32_t bpp = rows.bitCount == 24 ? 3 : 1;
    size_t filteredRow = png_filtered_row_bytes(rows.rowBytes);
    for (uint32_t r = 0; r < rows.count; ++r) {
        const uint8_t *row = rows.first + static_cast<size_t>(r) * rows.rowBytes;
        const uint8_t *prior = r > 0 ? row - rows.rowBytes : rows.prior;
        PngFilter filter = adaptive ? png_choose_filter(row, prior, rows.rowBytes, bpp,
                                                        png_last_filter(rows.bitCount))
                                    : kFilterNone;
        png_filter_row(filter, row, prior, rows.rowBytes, bpp, out);
        if (rows.bitCount == 24) {
            // Each filter predicts a byte from the same channel of other
            // pixels, and the choice sums over all bytes: filtering the DIB's
            // blue-green-red and swapping the residues gives the residues of
            // PNG's red-green-blue.
            for (uint32_t i = 1; i + 3 <= filteredRow; i += 3) {
                uint8_t blue = out[i];
                out[i] = out[i + 2];
                out[i + 2] = blue;
            }
        }
        out += filteredRow;
    }
}

namespace {

// The chunk's own row that is row `k` of the `count` rows the choice looks
// at: stripes of rows spread from the chunk's first rows to its last, so that
// a chunk that starts in a page's white margin or in a band of text and goes
// on into a picture is judged by the picture too (a choice from its first
// rows alone left such chunks filtered: halftoned pages 5 to 20 percent
// larger).
uint32_t sample_row(uint32_t k, uint32_t count, uint32_t chunkRows) {
    if (count >= chunkRows) return k;
    uint32_t stripeRows = (count + kSampleStripes - 1) / kSampleStripes;
    uint32_t stripes = (count + stripeRows - 1) / stripeRows;
    uint32_t stripe = k / stripeRows;
    uint64_t start =
        stripes > 1 ? static_cast<uint64_t>(stripe) * (chunkRows - stripeRows) / (stripes - 1) : 0;
    return static_cast<uint32_t>(start) + k % stripeRows;
}

}  // namespace

// Halftoned and dithered pages repeat their dot patterns, which filters
// scramble (20 to 35 percent larger), while text scans repeat rows, which Up
// turns into zeros. The sample is deflated at the page's level with no
// dictionary, so the choice depends on the chunk alone: filtered with
// Z_FILTERED, filtered with Z_RLE, or unfiltered with the default strategy,
// the smallest first.
PngChunkWay png_choose_chunk_way(const PngRows &rows, uint32_t sampleRows, uint8_t *sample,
                                 const PngTrialSize &trialSize) {
    size_t filteredRow = png_filtered_row_bytes(rows.rowBytes);
    uint32_t count = rows.count < sampleRows ? rows.count : sampleRows;
    size_t bytes = static_cast<size_t>(count) * filteredRow;
    uint8_t *plain = sample;
    uint8_t *rowsFiltered = sample + bytes;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t r = sample_row(k, count, rows.count);
        const uint8_t *row = rows.first + static_cast<size_t>(r) * rows.rowBytes;
        const uint8_t *prior = r > 0 ? row - rows.rowBytes : rows.prior;
        png_filter_row(kFilterNone, row, prior, rows.rowBytes, 1, plain + k * filteredRow);
        PngFilter filter = png_choose_filter(row, prior, rows.rowBytes, 1, kFilterUp);
        png_filter_row(filter, row, prior, rows.rowBytes, 1, rowsFiltered + k * filteredRow);
    }
    size_t matched = trialSize(PngStrategy::Filtered, rowsFiltered, bytes);
    size_t runs = trialSize(PngStrategy::Runs, rowsFiltered, bytes);
    size_t unfiltered = trialSize(PngStrategy::Default, plain, bytes);
    bool filtered = matched <= unfiltered || runs <= unfiltered;
    PngStrategy strategy = !filtered         ? PngStrategy::Default
                           : runs <= matched ? PngStrategy::Runs
                                             : PngStrategy::Filtered;
    return PngChunkWay{filtered, strategy};
}
