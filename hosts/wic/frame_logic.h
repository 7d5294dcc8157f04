// The WIC decoder's logic that needs no COM: how it recognises a stream and
// opens a page, what a frame reports of its page, and how CopyPixels checks
// the caller's rectangle, stride and buffer and reads rows into it. Plain
// functions over the host layer, their outcomes as small enums the COM
// objects turn into HRESULTs; native builds fuzz them (fuzz_wic_frame).
#ifndef TSPCX_WIC_FRAME_LOGIC_H
#define TSPCX_WIC_FRAME_LOGIC_H

#include <cstdint>
#include <string>
#include <vector>

#include "dib.h"
#include "filter_api.h"
#include "image.h"
#include "input_file.h"
#include "page_rules.h"

// A refill (the lock, a seek and a read of the IStream) every 64 KiB; small
// enough that a program holding every frame of a 1024-page DCX holds 64 MiB.
constexpr uint32_t kStreamBufferBytes = 64u << 10;

// Whether the stream's first bytes, read through `readAt`, are a file the
// filter knows (else WINCODEC_ERR_UNKNOWNIMAGEFORMAT, `message` saying what
// they are).
bool stream_recognised(const FilterApi &api, InputReadAt readAt, void *context,
                       std::string *message);

// Why a page did not open: the host's or the filter's memory ran out
// (E_OUTOFMEMORY), the file is damaged (WINCODEC_ERR_BADIMAGE), or the
// filter describes a bitmap the host layer does not take
// (WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT).
enum class OpenFailure { None, OutOfMemory, BadImage, UnsupportedFormat };

// The failure a filter status stands for: OutOfMemory for ST_NOMEM, else BadImage.
OpenFailure status_failure(uint32_t status);

// Opens the stream of `size` bytes read through `readAt` (a buffer of
// kStreamBufferBytes) into `image` and makes `page` current; on failure
// nothing is left open and `error` says why.
OpenFailure open_stream_page(const FilterApi &api, InputReadAt readAt, void *context, uint64_t size,
                             int32_t page, OpenImage *image, std::string *error);

// What a frame refuses before a caller sizes a bitmap for it: check_page
// with the rules every host takes (ShortData: the filter's `status` and
// message; else `message`).
PageRefusal check_frame_page(const FilterApi &api, const OpenImage &image, std::string *message,
                             uint32_t *status);

// What a frame reports of its page.
struct FrameSize {
    uint32_t width, height;
};
FrameSize frame_size(const DibImage &dib);

// GUID_WICPixelFormat1bppIndexed, 4bppIndexed, 8bppIndexed and 24bppBGR.
enum class FramePixelFormat { Indexed1, Indexed4, Indexed8, Bgr24 };
FramePixelFormat frame_pixel_format(const DibImage &dib);

// The header's whole dots per inch (from the DIB's pixels per metre); a
// page without a resolution gets WIC's usual 96.
struct FrameResolution {
    double dpiX, dpiY;
};
FrameResolution frame_resolution(const DibImage &dib);

// A rectangle of the frame, as WICRect's fields.
struct FrameRegion {
    int32_t x, y, width, height;
};

// What CopyPixels does with its arguments: copies `chosen`, copies nothing
// and succeeds (an empty rectangle), or fails with E_INVALIDARG (a
// rectangle outside the page, a stride shorter than its rows, no buffer)
// or WINCODEC_ERR_INSUFFICIENTBUFFER.
enum class CopyCheck { Copy, Nothing, InvalidArgument, BufferTooSmall };

// Checks the caller's rectangle (null: the whole page), stride, buffer size
// and buffer against the page `dib` describes; `chosen` gets the rectangle.
CopyCheck check_copy(const DibImage &dib, const FrameRegion *rect, uint32_t stride,
                     uint32_t bufferSize, const void *buffer, FrameRegion *chosen);

// The bytes of a row of `rect`: its pixels' bits rounded up to whole bytes.
uint64_t rect_row_bytes(const DibImage &dib, const FrameRegion &rect);

// How a copy of rows ended: done, without memory for the row buffer
// (E_OUTOFMEMORY), or a filter call that answered `status` (the filter's
// failure with its message).
enum class CopyOutcome { Done, OutOfMemory, FilterFailed };
struct RowCopy {
    CopyOutcome outcome;
    uint32_t status;
};

// Reads the rows of `rect` (as check_copy chose it) of the current page of
// `image` into `buffer`, row y of the rectangle at `stride` x y, each row's
// rect_row_bytes and no byte more; `row` is the caller's scratch row, kept
// between calls. One call at a time on an image.
RowCopy copy_rows(const FilterApi &api, const OpenImage &image, const FrameRegion &rect,
                  uint32_t stride, uint8_t *buffer, std::vector<uint8_t> *row);

#endif
