// Where a page's scan lines start in its stream, noted as the page is read
// (a checkpoint of row and position about every band), and a stream that
// starts the page over at a checkpoint: the page's header, its row count cut
// to the rows from there, and the page's data from the checkpoint on. The
// filter decodes each scan line on its own, so a new image on that stream
// delivers the page's rows from the checkpoint's row, and random access to a
// row decodes at most a band of rows, through the public interface only.
// Streams over bytes in memory that share nothing let a whole page be
// decoded in parts at once, on several threads.
#ifndef TSPCX_HOST_ROW_INDEX_H
#define TSPCX_HOST_ROW_INDEX_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter_api.h"
#include "input_file.h"
#include "pcx_format.h"
#include "pixels.h"

struct RowCheckpoint {
    uint32_t row;       // the first row decoded from here (from the top)
    uint64_t position;  // where its scan line starts in the page's stream
};

// What a stream of row_index_resume_apart reads: the page's header with its
// rows cut, then the bytes in memory from `start` to `end`.
struct ResumedPart {
    uint8_t header[kPcxHeaderSize];
    const uint8_t *data;
    uint64_t start;
    uint64_t end;
};

struct RowIndex {
    // The page's bytes as the restarted streams read them: the file opened
    // again by name (the image's stream is never moved), or the image's bytes
    // in memory; opened by the first restart, so a page only read forward
    // costs no more than its checkpoints.
    std::string path;     // empty for bytes in memory
    const uint8_t *data;  // the bytes in memory
    uint64_t size;
    InputFile *source;               // null until the first restart
    uint8_t header[kPcxHeaderSize];  // the page's header as the filter read it
    uint32_t height;                 // the page's rows, from its header
    uint64_t dataEnd;                // where the page's bytes end: the next DCX page or the end
    uint32_t bandRows;               // the most rows between checkpoints
    std::vector<RowCheckpoint> checkpoints;  // by row; the first is row 0, the data's start
    uint64_t resumedStart;     // the restarted stream's data position in the page's stream
    const InputFile *resumed;  // the last stream row_index_resume made, while open
    std::vector<std::unique_ptr<ResumedPart>> parts;  // row_index_resume_apart's streams' bytes
};

// The index of the page whose header the filter read last through `image`
// (the image's stream), its bytes read again from the file at `path`, or
// when `path` is null from the `size` bytes at `data` (the same bytes,
// valid as long as the index). Null when the stream holds no header.
RowIndex *row_index_new(const InputFile &image, const char *path, const uint8_t *data,
                        uint64_t size, uint32_t bandRows);
void row_index_free(RowIndex *index);

// Notes that `stream` (the image's stream or the last restarted one) stands
// at the start of row `row`: a checkpoint when none lies within a band below.
void row_index_note(RowIndex *index, const InputFile &stream, uint32_t row);

// The last checkpoint at or before `row`.
RowCheckpoint row_index_checkpoint(const RowIndex &index, uint32_t row);

// A stream (read through input_reader_procs()) that restarts the page at
// `checkpoint`: a new image on it decodes the page's rows from
// checkpoint.row on. Null without memory or when the bytes cannot be opened
// again. The index must outlive it; one at a time: making another ends the
// previous one's use.
InputFile *row_index_resume(RowIndex *index, const RowCheckpoint &checkpoint);

// A stream as row_index_resume's that reads straight from the index's bytes
// in memory and shares no state with any other stream, so that several
// decode parts of the page at once on different threads. Null for an index
// over a file, without memory or past the rows. The index must outlive it.
InputFile *row_index_resume_apart(RowIndex *index, const RowCheckpoint &checkpoint);

// Decodes every row of the page into `out` (as read_pixel_rows does,
// `outStride` bytes a row) in parts of the index's bandRows rows, each by an
// image of its own on a stream apart, up to `threads` at once, while `image`
// (the page's image of `api`, its current page; `stream` its stream) skips
// to each part's first row, noting it here and in `kept` (another index of
// the page, or null): the parts' starts are known no sooner than the
// filter skips to them. True when every part was decoded; false otherwise,
// with `image`'s position unknown and `out` partly written. Only for an
// index over bytes in memory.
bool row_index_decode_parts(RowIndex *index, RowIndex *kept, const FilterApi &api, TSFLIMAGE image,
                            const InputFile &stream, const PixelRows &pixels, uint32_t threads,
                            uint8_t *out, uint64_t outStride);

#endif
