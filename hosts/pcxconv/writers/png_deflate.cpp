// The PNG stream's chunks of rows: copied in on the caller's thread,
// filtered and deflated on the ordered pool's threads, handed on in order.
#include "png_deflate.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <zlib.h>

#include "ordered_pool.h"
#include "png_chunks.h"
#include "png_filters.h"
#if defined(PCXCONV_HAVE_LIBDEFLATE)
#include <libdeflate.h>

#include "png_whole_deflate.h"
#endif

namespace {

// The deflate window: the dictionary each chunk gets from the rows before it.
constexpr uint32_t kWindowBytes = 32768;
// Row bytes per chunk, about: big enough that the flush at its end and the
// refiltering of the rows before it cost next to nothing, small enough that
// a few chunks per thread keep memory flat.
constexpr uint64_t kChunkBytes = 256u << 10;
// Chunks deflated whole by libdeflate start with no dictionary: bigger, this
// many parts of kChunkBytes (about 1 MB), so that the history lost at each
// start costs next to nothing.
constexpr uint32_t kWholeParts = 4;
// A whole chunk that libdeflate deflates to under this share of its rows
// (runs of few colours) is deflated by zlib too, part by part as zlib's own
// chunks are, and the smaller kept.
constexpr size_t kRetryShare = 8;
// Chunks waiting or being compressed beyond one per thread, so that a slow
// chunk does not leave the other threads idle while the output waits for it.
constexpr size_t kSpareSlots = 4;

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

constexpr int kStrategies = 3;
// A 1-bit page's chunk is this many parts of kChunkBytes, each of which
// chooses its own way (filtered or not, and the strategy) as a chunk of its
// size would: the stream goes on across them with no flush, so that the
// flush and fresh stream at the end of every chunk come half as often,
// while the choice stays as fine as before (a choice made for 1 MB of rows
// leaves halftone pages 1 percent larger). Four parts save a little more
// (0.05 percent), but leave an A4 page a single chunk on a single thread.
constexpr uint32_t kOneBitParts = 2;
constexpr uint32_t kMostParts = kWholeParts > kOneBitParts ? kWholeParts : kOneBitParts;
// The windows of kTrialBytes on which a filtered 1-bit chunk's strategy is
// judged (filtered_strategy).
constexpr size_t kJudgeWindows = 4;
constexpr size_t kRunsLookBack = 258;
// Below this many bytes from the judge's windows, a part is judged whole.
constexpr size_t kTinyJudgeBytes = 1024;

int zlib_strategy(PngStrategy strategy) {
    switch (strategy) {
        case PngStrategy::Filtered:
            return Z_FILTERED;
        case PngStrategy::Runs:
            return Z_RLE;
        default:
            return Z_DEFAULT_STRATEGY;
    }
}

// The chunks' checksums: libdeflate's where it is built in, several times
// as fast as zlib's.
uint32_t chunk_adler32(const uint8_t *data, size_t bytes) {
#if defined(PCXCONV_HAVE_LIBDEFLATE)
    return libdeflate_adler32(1, data, bytes);
#else
    return static_cast<uint32_t>(adler32(1L, data, static_cast<uInt>(bytes)));
#endif
}

uint32_t chunk_crc32(uint32_t crc, const uint8_t *data, size_t bytes) {
#if defined(PCXCONV_HAVE_LIBDEFLATE)
    return libdeflate_crc32(crc, data, bytes);
#else
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(bytes)));
#endif
}

// libdeflate's level for pcxconv's `level` on a page of `bitCount` bits, or 0
// where zlib deflates the page. Palette rows (4 and 8 bits; unfiltered) go
// to libdeflate at the lowest of its levels whose files are no larger than
// zlib's at `level` on the palette photographs of bench/compare.py (1 MB
// chunks against zlib's 256 KB ones with a dictionary), at a third to a half
// of zlib's time: 4 and 5 take its 5, 6 and 7 its own, 8, which no level up
// to 9 matches, its 10, and 9 its smallest, 12 (6 to 9 percent smaller than
// zlib's 8 and 9, at 1.0 to 1.45 times zlib's time). zlib's 1 to 3 are as
// fast as libdeflate's and smaller, so zlib keeps them, and level 0's
// stored blocks; 24-bit residues and 1-bit rows, which Z_RLE and the choice
// of filters chunk by chunk suit, stay with zlib too. So do pages of one
// whole chunk at most (`pageBytes` of rows): zlib's dictionary and
// tables of its own come out smaller than libdeflate's on a page's worth of
// rows (53 of the 300 files of the bench's batch up to 8 percent larger),
// and such a page is quick either way.
int whole_level(uint16_t bitCount, int level, uint64_t pageBytes) {
#if defined(PCXCONV_HAVE_LIBDEFLATE)
    static const int kWholeLevels[10] = {0, 0, 0, 0, 5, 5, 6, 7, 10, 12};
    bool palette = bitCount == 4 || bitCount == 8;
    if (palette && pageBytes > kWholeParts * kChunkBytes) return kWholeLevels[level];
#else
    (void)bitCount;
    (void)level;
    (void)pageBytes;
#endif
    return 0;
}

// One chunk of rows on its way to the file: the rows before it that its
// filters and dictionary need (`contextRows`), then its own rows, in DIB byte
// order; then, once compressed, its part of the zlib stream.
struct Slot {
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
    uint32_t crc;  // of `out`
    bool failed;
};

// A deflate stream, reset for every chunk; each keeps the one strategy it
// was made with.
struct Deflater {
    z_stream zstream;
    bool ready;
};

// What a compressing thread owns: the filtered rows, the output of its trial
// runs, and a deflate stream for each strategy.
struct Worker {
    uint8_t *filtered;
    uint8_t *trial;
    uint8_t *sample;  // rows filtered both ways, for a 1-bit chunk's choice
    Deflater deflaters[kStrategies];
    PngChunkWay ways[kMostParts];  // each part's, of the chunk being compressed
#if defined(PCXCONV_HAVE_LIBDEFLATE)
    PngWholeDeflater whole;
    uint8_t *spare;  // a whole chunk's output while zlib tries it too
#endif
};

}  // namespace

struct PngDeflateState {
    int level;
    int wholeLevel;  // libdeflate's level for chunks deflated whole; 0: zlib
    uint32_t height;
    uint32_t rowBytes;
    uint16_t bitCount;
    bool adaptive;         // choose a filter per row; else every row unfiltered
    bool perChunk;         // choose per chunk between the two (1-bit pages)
    uint32_t sampleRows;   // rows the choice looks at, at most
    uint32_t contextRows;  // rows copied in front of every chunk but the first
    uint32_t rowsPerChunk;
    uint32_t rowsPerPart;  // of the parts that choose their own way
    uint64_t chunkCount;
    uint8_t *zeroRow;  // the row above the first
    DeflatedChunkSink sink;

    std::vector<Slot> slots;
    std::vector<Worker> workers;
    OrderedPool pool;

    uint64_t chunksStarted;
    uint64_t chunksQueued;
    uint32_t adler;  // of the whole stream, combined chunk by chunk

    // 1-bit pages: each chunk's choice, filtered (1) or not (0), -1 until made.
    std::mutex mutex;
    std::condition_variable decided;
    bool stop;
    std::vector<int8_t> choices;
};

namespace {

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

size_t filtered_row_bytes(const PngDeflateState &png) {
    return png_filtered_row_bytes(png.rowBytes);
}

// The chunk's own rows, after its context rows.
PngRows own_rows(const PngDeflateState &png, const Slot &slot) {
    const uint8_t *first = slot.raw + static_cast<size_t>(slot.contextRows) * png.rowBytes;
    const uint8_t *prior = slot.contextRows > 0 ? first - png.rowBytes : png.zeroRow;
    return PngRows{first, slot.rows, prior, png.rowBytes, png.bitCount};
}

uint32_t part_count(const PngDeflateState &png, const Slot &slot) {
    return (slot.rows + png.rowsPerPart - 1) / png.rowsPerPart;
}

PngRows part_rows(const PngDeflateState &png, const Slot &slot, uint32_t part) {
    PngRows rows = own_rows(png, slot);
    uint32_t skipped = part * png.rowsPerPart;
    if (skipped > 0) {
        rows.first += static_cast<size_t>(skipped) * png.rowBytes;
        rows.prior = rows.first - png.rowBytes;
    }
    uint32_t left = slot.rows - skipped;
    rows.count = left < png.rowsPerPart ? left : png.rowsPerPart;
    return rows;
}

// Filters the chunk's rows into the worker's buffer, each part as its way
// says. Returns the start of the chunk's own filtered rows; the rows before
// them are its dictionary.
uint8_t *filter_chunk(const PngDeflateState &png, const Slot &slot, bool contextFiltered,
                      Worker *worker) {
    uint8_t *out = worker->filtered;
    if (slot.contextRows > 0) {
        // The first context row is only the row above the next one.
        PngRows context{slot.raw + png.rowBytes, slot.contextRows - 1, slot.raw, png.rowBytes,
                        png.bitCount};
        png_filter_rows(context, contextFiltered, out);
        out += context.count * filtered_row_bytes(png);
    }
    uint8_t *own = out;
    for (uint32_t part = 0; part < part_count(png, slot); ++part) {
        PngRows rows = part_rows(png, slot, part);
        png_filter_rows(rows, worker->ways[part].filtered, out);
        out += rows.count * filtered_row_bytes(png);
    }
    return own;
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
bool start_deflater(Deflater *deflater, int level, PngStrategy strategy, const uint8_t *data,
                    size_t dictionaryBytes) {
    z_stream *z = &deflater->zstream;
    if (!deflater->ready) {
        if (deflateInit2(z, level, Z_DEFLATED, -15, kMemoryLevel, zlib_strategy(strategy)) !=
            Z_OK) {
            return false;
        }
        deflater->ready = true;
    } else if (deflateReset(z) != Z_OK ||
               // A chunk of parts may have left it with another strategy.
               deflateParams(z, level, zlib_strategy(strategy)) != Z_OK) {
        return false;
    }
    size_t dictionary = dictionaryBytes < kWindowBytes ? dictionaryBytes : kWindowBytes;
    return dictionary == 0 ||
           deflateSetDictionary(z, data - dictionary, static_cast<uInt>(dictionary)) == Z_OK;
}

// The compressed size of the first bytes of `data` under `strategy`; more
// than any real size when it fails.
size_t trial_size(Worker *worker, int level, PngStrategy strategy, const uint8_t *data,
                  size_t bytes, size_t dictionaryBytes) {
    Deflater *deflater = &worker->deflaters[static_cast<int>(strategy)];
    if (!start_deflater(deflater, level, strategy, data, dictionaryBytes)) return SIZE_MAX;
    z_stream *z = &deflater->zstream;
    z->next_in = const_cast<uint8_t *>(data);
    z->avail_in = static_cast<uInt>(bytes < kTrialBytes ? bytes : kTrialBytes);
    z->next_out = worker->trial;
    z->avail_out = static_cast<uInt>(kTrialOutBytes);
    if (deflate(z, Z_FINISH) != Z_STREAM_END) return SIZE_MAX;
    return kTrialOutBytes - z->avail_out;
}

// The compressed size of all of `data` under `strategy`, the output going
// round the trial buffer; more than any real size when it fails.
size_t whole_size(Worker *worker, int level, PngStrategy strategy, const uint8_t *data,
                  size_t bytes, size_t dictionaryBytes) {
    Deflater *deflater = &worker->deflaters[static_cast<int>(strategy)];
    if (!start_deflater(deflater, level, strategy, data, dictionaryBytes)) return SIZE_MAX;
    z_stream *z = &deflater->zstream;
    z->next_in = const_cast<uint8_t *>(data);
    z->avail_in = static_cast<uInt>(bytes);
    size_t total = 0;
    for (;;) {
        z->next_out = worker->trial;
        z->avail_out = static_cast<uInt>(kTrialOutBytes);
        int status = deflate(z, Z_FINISH);
        total += kTrialOutBytes - z->avail_out;
        if (status == Z_STREAM_END) return total;
        if (status != Z_OK && status != Z_BUF_ERROR) return SIZE_MAX;
    }
}

// A filtered 1-bit part's strategy. Runs alone look as good as string
// matching on the choice's sample, whose stripes of rows are too short to
// repeat, while typed text (its letters repeat from line to line) and pages
// enlarged by repeating pixels match rows further back and come 10 to 40
// percent larger in runs. So both are tried again on windows spread over the
// part, each after the 32 KiB of rows before it as the real deflate sees
// them: files as small as trying the whole part both ways gives on every
// 1-bit page in bench/, at a quarter of its time. Runs on a tie, as they are
// the faster.
PngStrategy filtered_strategy(Worker *worker, int level, const uint8_t *own, size_t ownBytes,
                              size_t before) {
    size_t runs = 0, matched = 0;
    for (size_t k = 1; k <= kJudgeWindows; ++k) {
        size_t at = ownBytes * k / (kJudgeWindows + 1);
        const uint8_t *window = own + at;
        // Runs look one byte back: a dictionary would only cost its hashing.
        size_t lookBack = before + at < kRunsLookBack ? before + at : kRunsLookBack;
        runs += trial_size(worker, level, PngStrategy::Runs, window, ownBytes - at, lookBack);
        matched +=
            trial_size(worker, level, PngStrategy::Filtered, window, ownBytes - at, before + at);
    }
    // Windows that deflate to almost nothing (white, and rows repeated) are
    // judged by their code tables more than by their matches: runs' smaller
    // table wins them, while over the whole part string matching can come
    // out smaller (a fax page enlarged 4 times by repeating pixels: 4
    // percent larger in runs). Such parts, quick to deflate, are judged whole.
    if ((runs < matched ? runs : matched) < kTinyJudgeBytes) {
        size_t lookBack = before < kRunsLookBack ? before : kRunsLookBack;
        runs = whole_size(worker, level, PngStrategy::Runs, own, ownBytes, lookBack);
        matched = whole_size(worker, level, PngStrategy::Filtered, own, ownBytes, before);
    }
    return matched < runs ? PngStrategy::Filtered : PngStrategy::Runs;
}

// A 1-bit chunk's choice, published for the chunk after it, whose dictionary
// is this chunk as it is written; then the choice of the chunk before this
// one, awaited. Returns whether the context rows are filtered (the first
// chunk has none).
bool trade_choices(PngDeflateState *png, const Slot &slot, bool ownFiltered) {
    std::unique_lock<std::mutex> lock(png->mutex);
    png->choices[slot.index] = ownFiltered ? 1 : 0;
    png->decided.notify_all();
    if (slot.index == 0) return ownFiltered;
    png->decided.wait(lock, [&] { return png->stop || png->choices[slot.index - 1] >= 0; });
    return png->choices[slot.index - 1] == 1;
}

// Deflates the input `z` has into the slot's output, with `flush`.
bool run_deflate(Slot *slot, z_stream *z, int flush) {
    for (;;) {
        if (slot->outCapacity - slot->outBytes < 64 && !grow_output(slot, slot->outCapacity + 64)) {
            return false;
        }
        z->next_out = slot->out + slot->outBytes;
        z->avail_out = static_cast<uInt>(slot->outCapacity - slot->outBytes);
        int status = deflate(z, flush);
        slot->outBytes = slot->outCapacity - z->avail_out;
        if (status == Z_STREAM_END) return true;
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        // A flush is complete once deflate leaves room in the output.
        if (flush != Z_FINISH && z->avail_in == 0 && z->avail_out > 0) return true;
    }
}

// Deflates the chunk's own filtered rows into its output, after the zlib
// header for the first chunk, part by part with each part's strategy; the
// last chunk ends the stream, the others end on a byte boundary.
bool deflate_chunk(const PngDeflateState &png, Slot *slot, Worker *worker, const uint8_t *own,
                   size_t before) {
    if (slot->index == 0) {
        zlib_header(png.level, slot->out);
        slot->outBytes = 2;
    }
    PngStrategy strategy = worker->ways[0].strategy;
    Deflater *deflater = &worker->deflaters[static_cast<int>(strategy)];
    if (!start_deflater(deflater, png.level, strategy, own, before)) return false;
    z_stream *z = &deflater->zstream;
    bool last = slot->index + 1 == png.chunkCount;
    uint32_t parts = part_count(png, *slot);
    for (uint32_t part = 0; part < parts; ++part) {
        PngStrategy next = worker->ways[part].strategy;
        // The block so far ends (on no byte boundary) where the strategy
        // changes, and before unfiltered rows: a halftone's dot patterns
        // change from picture to picture, and a block of their own fits
        // them codes of their own (halftone pages 0.3 percent smaller than
        // going on), while filtered rows of text go on in the same block.
        if (next != strategy || (part > 0 && !worker->ways[part].filtered)) {
            if (!run_deflate(slot, z, Z_BLOCK) ||
                deflateParams(z, png.level, zlib_strategy(next)) != Z_OK) {
                return false;
            }
            strategy = next;
        }
        PngRows rows = part_rows(png, *slot, part);
        size_t skipped = static_cast<size_t>(part) * png.rowsPerPart * filtered_row_bytes(png);
        z->next_in = const_cast<uint8_t *>(own + skipped);
        z->avail_in = static_cast<uInt>(rows.count * filtered_row_bytes(png));
        int flush = part + 1 < parts ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        if (!run_deflate(slot, z, flush)) return false;
    }
    return true;
}

#if defined(PCXCONV_HAVE_LIBDEFLATE)
// Deflates the chunk's own rows whole into its output, after the zlib header
// for the first chunk; every chunk but the last is left open.
bool deflate_whole_chunk(const PngDeflateState &png, Slot *slot, const uint8_t *own,
                         size_t ownBytes, Worker *worker) {
    if (slot->index == 0) {
        zlib_header(png.level, slot->out);
        slot->outBytes = 2;
    }
    bool last = slot->index + 1 == png.chunkCount;
    size_t written =
        png_whole_deflate(&worker->whole, own, ownBytes, last, slot->out + slot->outBytes,
                          slot->outCapacity - slot->outBytes);
    slot->outBytes += written;
    return written > 0;
}

// Runs of few colours, which libdeflate deflates to a sliver of their size,
// zlib, with the rows before the chunk as its dictionary and Z_RLE where it
// wins, can deflate smaller still (pages of the fuzz corpora up to 40
// percent smaller). Such chunks, quick to deflate either way, are deflated
// by zlib too, and the smaller kept (zlib's on a tie).
bool keep_smaller_of_zlib(const PngDeflateState &png, Slot *slot, Worker *worker,
                          const uint8_t *own, size_t ownBytes, size_t before) {
    size_t wholeBytes = slot->outBytes;
    std::memcpy(worker->spare, slot->out, wholeBytes);
    slot->outBytes = 0;
    size_t partBytes = static_cast<size_t>(png.rowsPerPart) * filtered_row_bytes(png);
    for (uint32_t part = 0; part < part_count(png, *slot); ++part) {
        const uint8_t *data = own + part * partBytes;
        size_t bytes = ownBytes - part * partBytes;
        size_t dictionary = before + part * partBytes;
        size_t matched =
            trial_size(worker, png.level, PngStrategy::Default, data, bytes, dictionary);
        size_t runs = trial_size(worker, png.level, PngStrategy::Runs, data, bytes, dictionary);
        worker->ways[part].strategy = runs <= matched ? PngStrategy::Runs : PngStrategy::Default;
    }
    if (!deflate_chunk(png, slot, worker, own, before)) return false;
    if (slot->outBytes > wholeBytes) {
        std::memcpy(slot->out, worker->spare, wholeBytes);
        slot->outBytes = wholeBytes;
    }
    return true;
}
#endif

// Filters and deflates one chunk; on the caller's thread or a pool's.
void compress_chunk(PngDeflateState *png, Slot *slot, Worker *worker) {
    slot->failed = true;
    slot->outBytes = 0;
#if defined(PCXCONV_HAVE_LIBDEFLATE)
    if (png->wholeLevel > 0) {
        for (PngChunkWay &way : worker->ways) way = PngChunkWay{false, PngStrategy::Default};
        uint8_t *own = filter_chunk(*png, *slot, false, worker);
        size_t ownBytes = static_cast<size_t>(slot->rows) * filtered_row_bytes(*png);
        size_t before = static_cast<size_t>(own - worker->filtered);
        slot->adler = chunk_adler32(own, ownBytes);
        slot->adlerBytes = ownBytes;
        if (!deflate_whole_chunk(*png, slot, own, ownBytes, worker)) return;
        if (slot->outBytes * kRetryShare < ownBytes &&
            !keep_smaller_of_zlib(*png, slot, worker, own, ownBytes, before)) {
            return;
        }
        slot->crc = chunk_crc32(0, slot->out, slot->outBytes);
        slot->failed = false;
        return;
    }
#endif
    bool contextFiltered = png->adaptive;
    int level = png->level;
    uint32_t parts = part_count(*png, *slot);
    PngChunkWay *ways = worker->ways;
    if (png->perChunk) {
        auto trial = [worker, level](PngStrategy way, const uint8_t *data, size_t bytes) {
            return trial_size(worker, level, way, data, bytes, 0);
        };
        for (uint32_t part = 0; part < parts; ++part) {
            ways[part] = png_choose_chunk_way(part_rows(*png, *slot, part), png->sampleRows,
                                              worker->sample, trial);
        }
        contextFiltered = trade_choices(png, *slot, ways[parts - 1].filtered);
    } else {
        ways[0] = PngChunkWay{png->adaptive,
                              png->adaptive ? PngStrategy::Filtered : PngStrategy::Default};
    }
    uint8_t *own = filter_chunk(*png, *slot, contextFiltered, worker);
    size_t ownBytes = static_cast<size_t>(slot->rows) * filtered_row_bytes(*png);
    size_t before = static_cast<size_t>(own - worker->filtered);
    slot->adler = chunk_adler32(own, ownBytes);
    slot->adlerBytes = ownBytes;
    for (uint32_t part = 0; png->perChunk && part < parts; ++part) {
        if (!ways[part].filtered) continue;
        size_t skipped = static_cast<size_t>(part) * png->rowsPerPart * filtered_row_bytes(*png);
        size_t partBytes = part_rows(*png, *slot, part).count * filtered_row_bytes(*png);
        ways[part].strategy =
            filtered_strategy(worker, level, own + skipped, partBytes, before + skipped);
    }
    if (!png->perChunk && level > 0) {
        size_t matched = trial_size(worker, level, ways[0].strategy, own, ownBytes, before);
        size_t runs = trial_size(worker, level, PngStrategy::Runs, own, ownBytes, before);
        if (runs <= matched) ways[0].strategy = PngStrategy::Runs;
    }
    if (!deflate_chunk(*png, slot, worker, own, before)) return;
    slot->crc = chunk_crc32(0, slot->out, slot->outBytes);
    slot->failed = false;
}

// Hands the next compressed chunk on, in order.
bool hand_on(PngDeflateState *png, Slot *slot, std::string *error) {
    if (slot->failed) {
        *error = "out of memory for the PNG compression";
        return false;
    }
    png->adler = static_cast<uint32_t>(
        adler32_combine(png->adler, slot->adler, static_cast<z_off_t>(slot->adlerBytes)));
    uint32_t crc = slot->crc;
    if (slot->index + 1 == png->chunkCount) {
        // The stream ends with the Adler-32 of everything before it.
        if (slot->outCapacity - slot->outBytes < 4 && !grow_output(slot, slot->outBytes + 4)) {
            *error = "out of memory for the PNG compression";
            return false;
        }
        uint8_t *trailer = slot->out + slot->outBytes;
        png_put_be32(trailer, png->adler);
        crc = chunk_crc32(crc, trailer, 4);
        slot->outBytes += 4;
    }
    return png->sink(DeflatedChunk{slot->out, static_cast<uint32_t>(slot->outBytes), crc}, error);
}

// Hands on the compressed chunks, in order, that `until` asks for.
bool hand_on_compressed(PngDeflateState *png, TakeUntil until, std::string *error) {
    while (void *job = ordered_pool_take(&png->pool, until)) {
        if (!hand_on(png, static_cast<Slot *>(job), error)) return false;
    }
    return true;
}

// Takes the next chunk's slot, once the chunk that had it is handed on, and
// copies in the context rows from the end of the chunk before.
bool start_chunk(PngDeflateState *png, std::string *error) {
    if (!hand_on_compressed(png, TakeUntil::Room, error)) return false;
    uint64_t index = png->chunksStarted;
    size_t count = png->slots.size();
    Slot *slot = &png->slots[index % count];
    if (index > 0) {
        // Every chunk but the last has at least contextRows rows of its own.
        // On the caller's thread alone the chunk before is in this same slot.
        const Slot &previous = png->slots[(index - 1) % count];
        uint32_t from = previous.contextRows + previous.rows - png->contextRows;
        std::memmove(slot->raw, previous.raw + static_cast<size_t>(from) * png->rowBytes,
                     static_cast<size_t>(png->contextRows) * png->rowBytes);
    }
    slot->index = index;
    uint64_t firstRow = index * png->rowsPerChunk;
    uint64_t left = png->height - firstRow;
    slot->rows = static_cast<uint32_t>(left < png->rowsPerChunk ? left : png->rowsPerChunk);
    slot->filled = 0;
    slot->contextRows = index == 0 ? 0 : png->contextRows;
    ++png->chunksStarted;
    return true;
}

bool queue_chunk(PngDeflateState *png, Slot *slot, std::string *error) {
    ordered_pool_submit(&png->pool, slot);
    ++png->chunksQueued;
    return hand_on_compressed(png, TakeUntil::Done, error);
}

void stop_threads(PngDeflateState *png) {
    {
        std::lock_guard<std::mutex> lock(png->mutex);
        png->stop = true;
    }
    png->decided.notify_all();
    ordered_pool_stop(&png->pool);
}

void free_state(PngDeflateState *png) {
    stop_threads(png);
    for (Slot &slot : png->slots) {
        std::free(slot.raw);
        std::free(slot.out);
    }
    for (Worker &worker : png->workers) {
        std::free(worker.filtered);
        std::free(worker.trial);
        std::free(worker.sample);
        for (Deflater &deflater : worker.deflaters) {
            if (deflater.ready) deflateEnd(&deflater.zstream);
        }
#if defined(PCXCONV_HAVE_LIBDEFLATE)
        png_whole_end(&worker.whole);
        std::free(worker.spare);
#endif
    }
    std::free(png->zeroRow);
    delete png;
}

// Lays out the chunks.
void lay_out(PngDeflateState *png, const DibImage &dib) {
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
    uint64_t partRows = rows;
    if (png->perChunk) rows *= kOneBitParts;
    if (png->wholeLevel > 0) rows *= kWholeParts;
    if (rows > png->height) rows = png->height;
    png->rowsPerChunk = static_cast<uint32_t>(rows);
    png->rowsPerPart = static_cast<uint32_t>(partRows < rows ? partRows : rows);
    png->chunkCount = (png->height + rows - 1) / rows;
}

// Allocates every buffer up front for `threads` compressing threads (the
// caller's own for one).
bool allocate(PngDeflateState *png, uint32_t threads) {
    size_t filteredRow = filtered_row_bytes(*png);
    size_t slotCount = threads <= 1 ? 1 : threads + kSpareSlots;
    size_t rowsPerSlot = static_cast<size_t>(png->contextRows) + png->rowsPerChunk;
    size_t rawBytes = rowsPerSlot * png->rowBytes;
    size_t outBytes = png->rowsPerChunk * filteredRow;
    outBytes += (outBytes >> 12) + (outBytes >> 14) + 64;  // stored blocks, at worst
#if defined(PCXCONV_HAVE_LIBDEFLATE)
    // The zlib header, then the chunk as libdeflate may write it, left open.
    if (png->wholeLevel > 0) outBytes = 2 + png_whole_bound(png->rowsPerChunk * filteredRow);
#endif

    png->zeroRow = static_cast<uint8_t *>(std::calloc(png->rowBytes, 1));
    if (png->zeroRow == nullptr) return false;
    if (png->perChunk) png->choices.assign(png->chunkCount, -1);
    png->slots.assign(slotCount, Slot{});
    for (Slot &slot : png->slots) {
        slot.raw = static_cast<uint8_t *>(std::malloc(rawBytes));
        slot.out = static_cast<uint8_t *>(std::malloc(outBytes));
        slot.outCapacity = outBytes;
        if (slot.raw == nullptr || slot.out == nullptr) return false;
    }
    png->workers.assign(threads, Worker{});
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
#if defined(PCXCONV_HAVE_LIBDEFLATE)
        if (png->wholeLevel > 0) {
            if (!png_whole_begin(&worker.whole, png->wholeLevel)) return false;
            size_t spareBytes = 2 + png->rowsPerChunk * filteredRow / kRetryShare;
            worker.spare = static_cast<uint8_t *>(std::malloc(spareBytes));
            if (worker.spare == nullptr) return false;
        }
#endif
    }
    return true;
}

}  // namespace

bool png_deflate_begin(PngDeflate *deflate, const DibImage &dib, int level, int threads,
                       DeflatedChunkSink sink, std::string *error) {
    auto *png = new (std::nothrow) PngDeflateState{};
    deflate->state = png;
    if (png == nullptr) {
        *error = "out of memory for the PNG writer";
        return false;
    }
    png->level = level < 0 ? 0 : level > 9 ? 9 : level;
    png->height = static_cast<uint32_t>(dib.height);
    png->bitCount = dib.bitCount;
    // Filters for colours and for 1-bit text (a bilevel row mostly repeats
    // the row above: Up leaves zeros, about 10 percent smaller scans), but
    // not for halftoned 1-bit pictures, whose dot patterns they scramble
    // (20 to 35 percent larger): 1-bit pages choose chunk by chunk. 4- and
    // 8-bit palette indices are no gradients: filters make them larger.
    png->adaptive = (dib.bitCount == 24 || dib.bitCount == 1) && png->level > 0;
    png->perChunk = dib.bitCount == 1 && png->level > 0;
    uint64_t rowBytes = (static_cast<uint64_t>(dib.width) * dib.bitCount + 7) / 8;
    png->wholeLevel = whole_level(dib.bitCount, png->level, rowBytes * png->height);
    png->adler = 1;
    lay_out(png, dib);
    uint32_t threadCount = ordered_pool_threads(threads);
    if (threadCount > png->chunkCount) threadCount = static_cast<uint32_t>(png->chunkCount);
    bool allocated = false;
    try {
        png->sink = std::move(sink);
        allocated = allocate(png, threadCount);
    } catch (const std::bad_alloc &) {
    }
    if (!allocated) {
        *error = "out of memory for the PNG writer";
        return false;
    }
    auto work = [png](void *job, uint32_t thread) {
        compress_chunk(png, static_cast<Slot *>(job), &png->workers[thread]);
    };
    // One thread: every chunk is compressed as it is handed over.
    uint32_t poolThreads = threadCount > 1 ? threadCount : 0;
    return ordered_pool_start(&png->pool, poolThreads, png->slots.size(), work, error);
}

bool png_deflate_row(PngDeflate *deflate, const uint8_t *row, std::string *error) {
    PngDeflateState *png = deflate->state;
    if (png->chunksStarted == png->chunksQueued && !start_chunk(png, error)) return false;
    Slot *slot = &png->slots[(png->chunksStarted - 1) % png->slots.size()];
    size_t at = static_cast<size_t>(slot->contextRows + slot->filled) * png->rowBytes;
    std::memcpy(slot->raw + at, row, png->rowBytes);
    ++slot->filled;
    return slot->filled < slot->rows || queue_chunk(png, slot, error);
}

bool png_deflate_finish(PngDeflate *deflate, std::string *error) {
    return hand_on_compressed(deflate->state, TakeUntil::All, error);
}

void png_deflate_release(PngDeflate *deflate) {
    if (deflate->state != nullptr) free_state(deflate->state);
    deflate->state = nullptr;
}
