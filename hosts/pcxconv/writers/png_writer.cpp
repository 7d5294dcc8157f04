#include "png_writer.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <emmintrin.h>
#include <zlib.h>

#include "files.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
// The deflate window: the dictionary each chunk gets from the rows before it.
constexpr uint32_t kWindowBytes = 32768;
// Row bytes per chunk, about: big enough that the flush at its end and the
// refiltering of the rows before it cost next to nothing, small enough that
// a few chunks per thread keep memory flat.
constexpr uint64_t kChunkBytes = 256u << 10;
constexpr int kMaxThreads = 16;
// Chunks waiting or being compressed beyond one per thread, so that a slow
// chunk does not leave the other threads idle while the output waits for it.
constexpr int kSpareSlots = 4;

// Filtered rows of photographs are small residues with grain in them: short
// matches only cost bits there, and Z_FILTERED leaves more to the Huffman
// codes (about 8 percent smaller files than the default strategy at level 6).
// The largest hash table zlib offers, as the common encoders use.
constexpr int kMemoryLevel = 9;
// The same residues, and the rows of scanned text (long runs of white), leave
// string matching little to find: runs alone (Z_RLE) compress them as small
// or smaller, several times as fast; palette photographs are the opposite.
// So each chunk is deflated both ways over its first bytes, after the same
// dictionary, and the smaller way (runs on a tie) compresses the chunk. The
// choice depends on the chunk alone, so the file stays the same whatever the
// thread count.
constexpr size_t kTrialBytes = 16u << 10;
constexpr size_t kTrialOutBytes = 2 * kTrialBytes + 1024;
// The stripes of rows the choice for a 1-bit chunk looks at (sample_row).
constexpr uint32_t kSampleStripes = 4;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

enum class SlotState { Free, Filling, Queued, Done };

// One chunk of rows on its way to the file: the rows before it that its
// filters and dictionary need (`contextRows`), then its own rows, in DIB byte
// order; then, once compressed, its part of the zlib stream.
struct Slot {
    SlotState state;
    uint64_t index;
    uint32_t contextRows;
    uint32_t rows;    // its own rows
    uint32_t filled;  // own rows copied in so far
    uint8_t *raw;
    uint8_t *out;
    size_t outBytes;
    size_t outCapacity;
    uint32_t adler;  // of its own filtered rows
    uint64_t adlerBytes;
    uint32_t crc;  // of "IDAT" and `out`
    bool failed;
};

struct Deflater {
    z_stream zstream;
    bool ready;
};

// What a compressing thread owns: the filtered rows, the output of its trial runs, and a deflate
// stream for each strategy (each reset for every chunk).
struct Worker {
    uint8_t *filtered;
    uint8_t *trial;
    uint8_t *sample;    // rows filtered both ways, for the choice between them
    Deflater matching;  // the level's own search for repeated strings
    Deflater runs;      // Z_RLE
    Deflater plain;     // the default strategy, for unfiltered 1-bit chunks
};

}  // namespace

struct PngState {
    OutputFile *output;
    int level;
    uint32_t height;
    uint64_t stride;
    uint32_t rowBytes;
    uint32_t bitCount;
    bool adaptive;         // choose a filter per row; else every row unfiltered
    bool perChunk;         // choose per chunk between the two (1-bit pages)
    uint32_t sampleRows;   // rows the choice looks at, at most
    uint32_t contextRows;  // rows copied in front of every chunk but the first
    uint32_t rowsPerChunk;
    uint64_t chunkCount;
    uint8_t *zeroRow;  // the row above the first

    std::vector<Slot> slots;
    std::vector<Worker> workers;
    std::vector<std::thread> threads;

    uint64_t chunksStarted;
    uint64_t chunksQueued;
    uint64_t chunksTaken;
    uint64_t chunksWritten;
    uint32_t rowsReceived;
    uint32_t adler;  // of the whole stream, combined chunk by chunk

    mutable std::mutex mutex;
    std::condition_variable work;  // a chunk was queued, or stop
    std::condition_variable done;  // a chunk was compressed
    bool stop;
    // 1-bit pages: each chunk's choice, filtered (1) or not (0), -1 until made.
    mutable std::vector<int8_t> choices;
    mutable std::condition_variable decided;
};

namespace {

void put_be32(uint8_t *bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 24);
    bytes[1] = static_cast<uint8_t>(value >> 16);
    bytes[2] = static_cast<uint8_t>(value >> 8);
    bytes[3] = static_cast<uint8_t>(value);
}

uint32_t chunk_crc(const char *type, const uint8_t *data, size_t bytes) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(type), 4);
    if (bytes > 0) {  // zlib takes a null buffer as a request for the start value
        // zlib's lengths are 32-bit; a chunk's data never comes near that.
        crc = crc32(crc, data, static_cast<uInt>(bytes));
    }
    return static_cast<uint32_t>(crc);
}

bool write_chunk(OutputFile *output, const char *type, const uint8_t *data, uint32_t bytes,
                 uint32_t crc) {
    uint8_t head[8];
    put_be32(head, bytes);
    std::memcpy(head + 4, type, 4);
    uint8_t tail[4];
    put_be32(tail, crc);
    return output_append(output, head, sizeof head) &&
           (bytes == 0 || output_append(output, data, bytes)) &&
           output_append(output, tail, sizeof tail);
}

bool write_small_chunk(OutputFile *output, const char *type, const uint8_t *data, uint32_t bytes) {
    return write_chunk(output, type, data, bytes, chunk_crc(type, data, bytes));
}

// The two bytes that open the zlib stream: deflate with a 32 KiB window, and
// the level class zlib itself would record for `level`.
void zlib_header(int level, uint8_t header[2]) {
    int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned cmf = 0x78;
    unsigned flg = static_cast<unsigned>(levelClass) << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    header[0] = static_cast<uint8_t>(cmf);
    header[1] = static_cast<uint8_t>(flg);
}

// ---------------------------------------------------------------- filters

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
inline uint8_t residue(Filter filter, const uint8_t *row, const uint8_t *prior, uint32_t i,
                       uint32_t bpp) {
    uint8_t x = row[i];
    uint8_t a = i >= bpp ? row[i - bpp] : 0;
    uint8_t b = prior[i];
    uint8_t c = i >= bpp ? prior[i - bpp] : 0;
    switch (filter) {
        case kNone:
            return x;
        case kSub:
            return static_cast<uint8_t>(x - a);
        case kUp:
            return static_cast<uint8_t>(x - b);
        case kAverage:
            return static_cast<uint8_t>(x - ((a + b) >> 1));
        case kPaeth:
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

inline __m128i residues16(Filter filter, const Neighbours &n) {
    switch (filter) {
        case kSub:
            return _mm_sub_epi8(n.x, n.a);
        case kUp:
            return _mm_sub_epi8(n.x, n.b);
        case kAverage:
            return average_residues(n);
        case kPaeth:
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

// The usual choice of encoders: the filter whose residues, read as signed
// bytes, have the smallest sum of magnitudes (the first of equal sums).
Filter choose_filter(const uint8_t *row, const uint8_t *prior, uint32_t bytes, uint32_t bpp) {
    uint64_t sums[5] = {0, 0, 0, 0, 0};
    uint32_t i = 0;
    for (; i < bpp && i < bytes; ++i) {
        for (int f = 0; f < 5; ++f) {
            sums[f] += magnitude(residue(static_cast<Filter>(f), row, prior, i, bpp));
        }
    }
    __m128i vector[5];
    for (__m128i &v : vector) v = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        Neighbours n = load_neighbours(row, prior, i, bpp);
        vector[kNone] = add_magnitudes(vector[kNone], n.x);
        vector[kSub] = add_magnitudes(vector[kSub], _mm_sub_epi8(n.x, n.a));
        vector[kUp] = add_magnitudes(vector[kUp], _mm_sub_epi8(n.x, n.b));
        vector[kAverage] = add_magnitudes(vector[kAverage], average_residues(n));
        vector[kPaeth] = add_magnitudes(vector[kPaeth], paeth_residues(n));
    }
    for (; i < bytes; ++i) {
        for (int f = 0; f < 5; ++f) {
            sums[f] += magnitude(residue(static_cast<Filter>(f), row, prior, i, bpp));
        }
    }
    Filter best = kNone;
    for (int f = 0; f < 5; ++f) {
        sums[f] += lanes_total(vector[f]);
        if (sums[f] < sums[best]) best = static_cast<Filter>(f);
    }
    return best;
}

void filter_row(Filter filter, const uint8_t *row, const uint8_t *prior, uint32_t bytes,
                uint32_t bpp, uint8_t *out) {
    out[0] = filter;
    uint8_t *residues = out + 1;
    if (filter == kNone) {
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

// ---------------------------------------------------------------- chunks

uint32_t bytes_per_pixel(const PngState &png) { return png.bitCount == 24 ? 3 : 1; }

size_t filtered_row_bytes(const PngState &png) { return static_cast<size_t>(png.rowBytes) + 1; }

// Filters the chunk's rows into the worker's buffer. Returns the start of the
// chunk's own filtered rows; the rows before them are its dictionary.
uint8_t *filter_chunk(const PngState &png, const Slot &slot, bool contextFiltered, bool ownFiltered,
                      Worker *worker) {
    uint32_t total = slot.contextRows + slot.rows;
    const uint8_t *rows = slot.raw;
    uint32_t bpp = bytes_per_pixel(png);
    size_t filteredRow = filtered_row_bytes(png);
    // The first context row is only the row above the next one.
    uint32_t first = slot.contextRows > 0 ? 1 : 0;
    uint8_t *out = worker->filtered;
    for (uint32_t r = first; r < total; ++r) {
        const uint8_t *row = rows + static_cast<size_t>(r) * png.rowBytes;
        const uint8_t *prior = r > 0 ? row - png.rowBytes : png.zeroRow;
        bool filtered = r < slot.contextRows ? contextFiltered : ownFiltered;
        Filter filter = filtered ? choose_filter(row, prior, png.rowBytes, bpp) : kNone;
        filter_row(filter, row, prior, png.rowBytes, bpp, out);
        if (png.bitCount == 24) {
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
    return worker->filtered + (slot.contextRows - first) * filteredRow;
}

bool grow_output(Slot *slot, size_t least) {
    size_t capacity = slot->outCapacity * 2 > least ? slot->outCapacity * 2 : least;
    auto *bigger = static_cast<uint8_t *>(std::realloc(slot->out, capacity));
    if (bigger == nullptr) return false;
    slot->out = bigger;
    slot->outCapacity = capacity;
    return true;
}

// Readies `deflater` for a new stretch of the stream that follows the
// `dictionaryBytes` bytes before `data`.
bool start_deflater(Deflater *deflater, int level, int strategy, const uint8_t *data,
                    size_t dictionaryBytes) {
    z_stream *z = &deflater->zstream;
    if (!deflater->ready) {
        if (deflateInit2(z, level, Z_DEFLATED, -15, kMemoryLevel, strategy) != Z_OK) return false;
        deflater->ready = true;
    } else if (deflateReset(z) != Z_OK) {
        return false;
    }
    size_t dictionary = dictionaryBytes < kWindowBytes ? dictionaryBytes : kWindowBytes;
    return dictionary == 0 ||
           deflateSetDictionary(z, data - dictionary, static_cast<uInt>(dictionary)) == Z_OK;
}

// The compressed size of the chunk's first bytes under `deflater`; more than
// any real size when it fails.
size_t trial_size(Deflater *deflater, int level, int strategy, const uint8_t *data, size_t bytes,
                  size_t dictionaryBytes, uint8_t *out) {
    if (!start_deflater(deflater, level, strategy, data, dictionaryBytes)) return SIZE_MAX;
    z_stream *z = &deflater->zstream;
    z->next_in = const_cast<uint8_t *>(data);
    z->avail_in = static_cast<uInt>(bytes < kTrialBytes ? bytes : kTrialBytes);
    z->next_out = out;
    z->avail_out = static_cast<uInt>(kTrialOutBytes);
    if (deflate(z, Z_FINISH) != Z_STREAM_END) return SIZE_MAX;
    return kTrialOutBytes - z->avail_out;
}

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

// Whether a 1-bit chunk compresses better filtered (each row's own filter)
// or unfiltered: halftoned and dithered pages repeat their dot patterns,
// which filters scramble (20 to 35 percent larger), while text scans repeat
// rows, which Up turns into zeros. Rows from all over the chunk are filtered
// both ways and deflated at the page's level with no dictionary, so the
// choice depends on the chunk alone: filtered with Z_FILTERED, filtered with
// Z_RLE, or unfiltered with the default strategy, the smallest first.
void choose_for_chunk(const PngState &png, const Slot &slot, Worker *worker, bool *filtered,
                      int *strategy) {
    size_t filteredRow = filtered_row_bytes(png);
    uint32_t count = slot.rows < png.sampleRows ? slot.rows : png.sampleRows;
    size_t bytes = static_cast<size_t>(count) * filteredRow;
    uint8_t *plain = worker->sample;
    uint8_t *rowsFiltered = worker->sample + bytes;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t r = slot.contextRows + sample_row(k, count, slot.rows);
        const uint8_t *row = slot.raw + static_cast<size_t>(r) * png.rowBytes;
        const uint8_t *prior = r > 0 ? row - png.rowBytes : png.zeroRow;
        filter_row(kNone, row, prior, png.rowBytes, 1, plain + k * filteredRow);
        filter_row(choose_filter(row, prior, png.rowBytes, 1), row, prior, png.rowBytes, 1,
                   rowsFiltered + k * filteredRow);
    }
    size_t sizes[3] = {
        trial_size(&worker->matching, png.level, Z_FILTERED, rowsFiltered, bytes, 0, worker->trial),
        trial_size(&worker->runs, png.level, Z_RLE, rowsFiltered, bytes, 0, worker->trial),
        trial_size(&worker->plain, png.level, Z_DEFAULT_STRATEGY, plain, bytes, 0, worker->trial),
    };
    *filtered = sizes[0] <= sizes[2] || sizes[1] <= sizes[2];
    *strategy = !*filtered ? Z_DEFAULT_STRATEGY : sizes[1] <= sizes[0] ? Z_RLE : Z_FILTERED;
}

// Filters and deflates one chunk; on the caller's thread or a worker's.
void compress_chunk(const PngState &png, Slot *slot, Worker *worker) {
    slot->failed = true;
    slot->outBytes = 0;
    bool ownFiltered = png.adaptive;
    bool contextFiltered = png.adaptive;
    int chosenStrategy = -1;
    if (png.perChunk) {
        choose_for_chunk(png, *slot, worker, &ownFiltered, &chosenStrategy);
        // The chunk's dictionary is the chunk before as that chunk is written:
        // its choice is published here and awaited by the next chunk.
        std::unique_lock<std::mutex> lock(png.mutex);
        png.choices[slot->index] = ownFiltered ? 1 : 0;
        png.decided.notify_all();
        if (slot->index > 0) {
            png.decided.wait(lock, [&] { return png.stop || png.choices[slot->index - 1] >= 0; });
            contextFiltered = png.choices[slot->index - 1] == 1;
        }
    }
    uint8_t *own = filter_chunk(png, *slot, contextFiltered, ownFiltered, worker);
    size_t ownBytes = static_cast<size_t>(slot->rows) * filtered_row_bytes(png);
    size_t before = static_cast<size_t>(own - worker->filtered);
    slot->adler = static_cast<uint32_t>(adler32(1L, own, static_cast<uInt>(ownBytes)));
    slot->adlerBytes = ownBytes;

    Deflater *deflater = &worker->matching;
    int strategy = ownFiltered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    if (chosenStrategy >= 0) {
        strategy = chosenStrategy;
        deflater = strategy == Z_RLE ? &worker->runs : !ownFiltered ? &worker->plain : deflater;
    } else if (png.level > 0) {
        size_t matched = trial_size(&worker->matching, png.level, strategy, own, ownBytes, before,
                                    worker->trial);
        size_t runs =
            trial_size(&worker->runs, png.level, Z_RLE, own, ownBytes, before, worker->trial);
        if (runs <= matched) {
            deflater = &worker->runs;
            strategy = Z_RLE;
        }
    }
    if (!start_deflater(deflater, png.level, strategy, own, before)) return;
    if (slot->index == 0) {
        zlib_header(png.level, slot->out);
        slot->outBytes = 2;
    }
    z_stream *z = &deflater->zstream;
    bool last = slot->index + 1 == png.chunkCount;
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    z->next_in = own;
    z->avail_in = static_cast<uInt>(ownBytes);
    for (;;) {
        if (slot->outCapacity - slot->outBytes < 64 && !grow_output(slot, slot->outCapacity + 64)) {
            return;
        }
        z->next_out = slot->out + slot->outBytes;
        z->avail_out = static_cast<uInt>(slot->outCapacity - slot->outBytes);
        int status = deflate(z, flush);
        slot->outBytes = slot->outCapacity - z->avail_out;
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) return;
        // A flush is complete once deflate leaves room in the output.
        if (!last && z->avail_in == 0 && z->avail_out > 0) break;
    }
    slot->crc = chunk_crc("IDAT", slot->out, slot->outBytes);
    slot->failed = false;
}

void worker_loop(PngState *png, Worker *worker) {
    std::unique_lock<std::mutex> lock(png->mutex);
    for (;;) {
        png->work.wait(lock, [png] { return png->stop || png->chunksTaken < png->chunksQueued; });
        if (png->stop) return;
        Slot *slot = &png->slots[png->chunksTaken % png->slots.size()];
        ++png->chunksTaken;
        lock.unlock();
        compress_chunk(*png, slot, worker);
        lock.lock();
        slot->state = SlotState::Done;
        png->done.notify_all();
    }
}

std::string write_failure(const PngState &png) {
    return std::string("cannot write: ") + std::strerror(png.output->errorNumber);
}

// Writes the next chunk in order, which must be compressed.
bool write_slot(PngState *png, Slot *slot, std::string *error) {
    if (slot->failed) {
        *error = "out of memory for the PNG compression";
        return false;
    }
    png->adler = static_cast<uint32_t>(
        adler32_combine(png->adler, slot->adler, static_cast<z_off_t>(slot->adlerBytes)));
    uint32_t bytes = static_cast<uint32_t>(slot->outBytes);
    uint32_t crc = slot->crc;
    if (slot->index + 1 == png->chunkCount) {
        // The stream ends with the Adler-32 of everything before it.
        if (slot->outCapacity - slot->outBytes < 4 && !grow_output(slot, slot->outBytes + 4)) {
            *error = "out of memory for the PNG compression";
            return false;
        }
        uint8_t *trailer = slot->out + slot->outBytes;
        put_be32(trailer, png->adler);
        crc = static_cast<uint32_t>(crc32_combine(crc, crc32(0L, trailer, 4), 4));
        bytes += 4;
    }
    slot->state = SlotState::Free;
    ++png->chunksWritten;
    if (!write_chunk(png->output, "IDAT", slot->out, bytes, crc)) {
        *error = write_failure(*png);
        return false;
    }
    return true;
}

// Writes the compressed chunks in order: all that are done, and at least
// those before chunk `through`, waiting for them as needed.
bool write_ready(PngState *png, uint64_t through, std::string *error) {
    while (png->chunksWritten < png->chunksQueued) {
        Slot *slot = &png->slots[png->chunksWritten % png->slots.size()];
        {
            std::unique_lock<std::mutex> lock(png->mutex);
            if (png->chunksWritten >= through) {
                if (slot->state != SlotState::Done) return true;
            } else {
                png->done.wait(lock, [slot] { return slot->state == SlotState::Done; });
            }
        }
        if (!write_slot(png, slot, error)) return false;
    }
    return true;
}

bool queue_chunk(PngState *png, Slot *slot, std::string *error) {
    if (png->threads.empty()) {
        compress_chunk(*png, slot, &png->workers[0]);
        slot->state = SlotState::Done;
        ++png->chunksQueued;
        return write_slot(png, slot, error);
    }
    {
        std::lock_guard<std::mutex> lock(png->mutex);
        slot->state = SlotState::Queued;
        ++png->chunksQueued;
    }
    png->work.notify_one();
    return write_ready(png, 0, error);
}

// Takes the next chunk's slot, once its previous chunk is written, and
// copies in the context rows from the end of the chunk before.
bool start_chunk(PngState *png, std::string *error) {
    uint64_t index = png->chunksStarted;
    size_t count = png->slots.size();
    if (index >= count && !write_ready(png, index - count + 1, error)) return false;
    Slot *slot = &png->slots[index % count];
    if (index > 0) {
        // Every chunk but the last has at least contextRows rows of its own.
        // On the caller's thread alone the chunk before is in this same slot.
        const Slot &previous = png->slots[(index - 1) % count];
        uint32_t from = previous.contextRows + previous.rows - png->contextRows;
        std::memmove(slot->raw, previous.raw + static_cast<size_t>(from) * png->rowBytes,
                     static_cast<size_t>(png->contextRows) * png->rowBytes);
    }
    slot->state = SlotState::Filling;
    slot->index = index;
    uint64_t firstRow = index * png->rowsPerChunk;
    uint64_t left = png->height - firstRow;
    slot->rows = static_cast<uint32_t>(left < png->rowsPerChunk ? left : png->rowsPerChunk);
    slot->filled = 0;
    slot->contextRows = index == 0 ? 0 : png->contextRows;
    ++png->chunksStarted;
    return true;
}

void stop_threads(PngState *png) {
    {
        std::lock_guard<std::mutex> lock(png->mutex);
        png->stop = true;
    }
    png->work.notify_all();
    png->decided.notify_all();
    for (std::thread &thread : png->threads) thread.join();
    png->threads.clear();
}

void free_state(PngState *png) {
    stop_threads(png);
    for (Slot &slot : png->slots) {
        std::free(slot.raw);
        std::free(slot.out);
    }
    for (Worker &worker : png->workers) {
        std::free(worker.filtered);
        std::free(worker.trial);
        std::free(worker.sample);
        if (worker.matching.ready) deflateEnd(&worker.matching.zstream);
        if (worker.runs.ready) deflateEnd(&worker.runs.zstream);
        if (worker.plain.ready) deflateEnd(&worker.plain.zstream);
    }
    std::free(png->zeroRow);
    delete png;
}

int thread_count(int requested, uint64_t chunks) {
    int threads = requested;
    if (threads <= 0) {
        threads = static_cast<int>(processor_count());
    }
    if (threads > kMaxThreads) threads = kMaxThreads;
    if (static_cast<uint64_t>(threads) > chunks) threads = static_cast<int>(chunks);
    return threads;
}

// Lays out the chunks and allocates every buffer up front.
bool allocate(PngState *png, const DibImage &dib, int requestedThreads) {
    png->rowBytes =
        static_cast<uint32_t>((static_cast<uint64_t>(dib.width) * dib.bitCount + 7) / 8);
    size_t filteredRow = filtered_row_bytes(*png);
    uint32_t windowRows = static_cast<uint32_t>((kWindowBytes + filteredRow - 1) / filteredRow);
    png->contextRows = windowRows + 1;
    // The choice looks at about a trial's worth of rows, within the window.
    uint32_t sampleRows = static_cast<uint32_t>(kTrialBytes / filteredRow);
    if (sampleRows < 1) sampleRows = 1;
    png->sampleRows = sampleRows < windowRows ? sampleRows : windowRows;
    uint64_t rows = kChunkBytes / png->rowBytes;
    if (rows < png->contextRows) rows = png->contextRows;
    if (rows > png->height) rows = png->height;
    png->rowsPerChunk = static_cast<uint32_t>(rows);
    png->chunkCount = (png->height + rows - 1) / rows;
    if (png->perChunk) png->choices.assign(png->chunkCount, -1);

    int threads = thread_count(requestedThreads, png->chunkCount);
    bool onCallerThread = threads <= 1;
    size_t slotCount = onCallerThread ? 1 : static_cast<size_t>(threads) + kSpareSlots;
    size_t rowsPerSlot = static_cast<size_t>(png->contextRows) + png->rowsPerChunk;
    size_t rawBytes = rowsPerSlot * png->rowBytes;
    size_t outBytes = png->rowsPerChunk * filteredRow;
    outBytes += (outBytes >> 12) + (outBytes >> 14) + 64;  // stored blocks, at worst

    png->zeroRow = static_cast<uint8_t *>(std::calloc(png->rowBytes, 1));
    if (png->zeroRow == nullptr) return false;
    png->slots.assign(slotCount, Slot{});
    for (Slot &slot : png->slots) {
        slot.raw = static_cast<uint8_t *>(std::malloc(rawBytes));
        slot.out = static_cast<uint8_t *>(std::malloc(outBytes));
        slot.outCapacity = outBytes;
        if (slot.raw == nullptr || slot.out == nullptr) return false;
    }
    png->workers.assign(static_cast<size_t>(threads), Worker{});
    for (Worker &worker : png->workers) {
        worker.filtered = static_cast<uint8_t *>(std::malloc(rowsPerSlot * filteredRow));
        if (worker.filtered == nullptr) return false;
        worker.trial = static_cast<uint8_t *>(std::malloc(kTrialOutBytes));
        if (worker.trial == nullptr) return false;
        if (png->perChunk) {
            worker.sample = static_cast<uint8_t *>(
                std::malloc(2 * static_cast<size_t>(png->sampleRows) * filteredRow));
            if (worker.sample == nullptr) return false;
        }
    }
    if (!onCallerThread) {
        for (Worker &worker : png->workers) png->threads.emplace_back(worker_loop, png, &worker);
    }
    return true;
}

bool write_head(PngState *png, const DibImage &dib) {
    bool palette = dib.bitCount != 24;
    uint8_t header[13];
    put_be32(header, static_cast<uint32_t>(dib.width));
    put_be32(header + 4, static_cast<uint32_t>(dib.height));
    header[8] = static_cast<uint8_t>(palette ? dib.bitCount : 8);
    header[9] = palette ? 3 : 2;  // colour type: palette, or RGB
    header[10] = 0;               // deflate
    header[11] = 0;               // the five row filters
    header[12] = 0;               // not interlaced
    if (!output_append(png->output, kSignature, sizeof kSignature) ||
        !write_small_chunk(png->output, "IHDR", header, sizeof header)) {
        return false;
    }
    if (palette) {
        uint8_t colours[256 * 3];
        uint32_t count = dib.colourCount <= 256 ? dib.colourCount : 256;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t *quad = dib.colourTable + 4 * i;
            colours[3 * i] = quad[2];
            colours[3 * i + 1] = quad[1];
            colours[3 * i + 2] = quad[0];
        }
        if (!write_small_chunk(png->output, "PLTE", colours, 3 * count)) return false;
    }
    if (dib.xPelsPerMeter > 0 && dib.yPelsPerMeter > 0) {
        uint8_t physical[9];
        put_be32(physical, static_cast<uint32_t>(dib.xPelsPerMeter));
        put_be32(physical + 4, static_cast<uint32_t>(dib.yPelsPerMeter));
        physical[8] = 1;  // pixels per metre
        if (!write_small_chunk(png->output, "pHYs", physical, sizeof physical)) return false;
    }
    return true;
}

}  // namespace

bool png_begin(PngWriter *writer, OutputFile *output, const DibImage &dib, int level, int threads,
               std::string *error) {
    auto *png = new (std::nothrow) PngState{};
    writer->state = png;
    if (png == nullptr) {
        *error = "out of memory for the PNG writer";
        return false;
    }
    png->output = output;
    png->level = level < 0 ? 0 : level > 9 ? 9 : level;
    png->height = static_cast<uint32_t>(dib.height);
    png->stride = dib.stride;
    png->bitCount = dib.bitCount;
    // Filters for colours and for 1-bit text (a bilevel row mostly repeats
    // the row above: Up leaves zeros, about 10 percent smaller scans), but
    // not for halftoned 1-bit pictures, whose dot patterns they scramble
    // (20 to 35 percent larger): 1-bit pages choose chunk by chunk. 4- and
    // 8-bit palette indices are no gradients: filters make them larger.
    png->adaptive = (dib.bitCount == 24 || dib.bitCount == 1) && png->level > 0;
    png->perChunk = dib.bitCount == 1 && png->level > 0;
    png->adler = 1;
    if (!allocate(png, dib, threads)) {
        *error = "out of memory for the PNG writer";
        return false;
    }
    if (!write_head(png, dib)) {
        *error = write_failure(*png);
        return false;
    }
    return true;
}

bool png_write_band(PngWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    PngState *png = writer->state;
    for (uint32_t k = rows; k-- > 0;) {
        if (png->rowsReceived == png->height) {
            *error = "more rows than the page has";
            return false;
        }
        if (png->chunksStarted == png->chunksQueued && !start_chunk(png, error)) return false;
        Slot *slot = &png->slots[(png->chunksStarted - 1) % png->slots.size()];
        size_t at = static_cast<size_t>(slot->contextRows + slot->filled) * png->rowBytes;
        std::memcpy(slot->raw + at, band + k * png->stride, png->rowBytes);
        ++slot->filled;
        ++png->rowsReceived;
        if (slot->filled == slot->rows && !queue_chunk(png, slot, error)) return false;
    }
    return true;
}

bool png_finish(PngWriter *writer, std::string *error) {
    PngState *png = writer->state;
    if (png->rowsReceived != png->height) {
        *error = "the page ended before its last row";
        return false;
    }
    if (!write_ready(png, png->chunkCount, error)) return false;
    if (!write_small_chunk(png->output, "IEND", nullptr, 0)) {
        *error = write_failure(*png);
        return false;
    }
    return true;
}

void png_release(PngWriter *writer) {
    if (writer->state != nullptr) free_state(writer->state);
    writer->state = nullptr;
}
