// Internal records of the filter and the functions its three modules share:
// the module frame (pcx.cpp), image records and pages (image.cpp) and pixel
// decoding (decode.cpp).
#ifndef TSFL_FILTER_H
#define TSFL_FILTER_H

#include <cstddef>
#include <cstdint>

#include "../include/tsfl.h"
#include "platform.h"

// Flags of the filter's own blocks (record, page table, line buffer) and of
// the DIB header block handed to the host.
constexpr uint32_t kImageBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
constexpr uint32_t kDibBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

constexpr uint8_t kPcxManufacturer = 10;
constexpr uint32_t kDcxIdentifier = 987654321u;  // bytes B1 68 DE 3A
constexpr int32_t kDcxMaxPages = 1024;
constexpr uint32_t kPcxHeaderSize = 128;
constexpr uint8_t kTrailerMarker = 12;
constexpr uint32_t kTrailerSize = 768;

#pragma pack(push, 1)
// The 128-byte PCX header, little-endian as it stands in the file.
struct PCXHEADER {
    uint8_t manufacturer;
    uint8_t version;
    uint8_t encoding;
    uint8_t bitsPerPixel;
    int16_t xmin;
    int16_t ymin;
    int16_t xmax;
    int16_t ymax;
    int16_t hDpi;
    int16_t vDpi;
    uint8_t colormap[48];
    uint8_t reserved;
    uint8_t nPlanes;
    int16_t bytesPerLine;
    int16_t paletteInfo;
    int16_t hScreenSize;
    int16_t vScreenSize;
    uint8_t filler[54];
};

// The DCX page directory as the filter reads it.
struct DCXHEADER {
    uint32_t identifier;
    uint32_t pageOffsets[kDcxMaxPages];
};
#pragma pack(pop)

static_assert(sizeof(PCXHEADER) == 128, "PCX header is 128 bytes");
static_assert(sizeof(DCXHEADER) == 4100, "DCX directory is 4100 bytes");

// The per-image record, held in a moveable global block whose handle is the
// image handle.
struct PCXIMAGE {
    uintptr_t source;       // host's identification of the stream, for reopening
    TSFLFILE file;          // open stream; 0 while the image is kept closed
    const IOPROCS *io;      // host's I/O table
    uint32_t baseOffset;    // where the PCX or DCX data begins
    uint32_t streamLength;  // length of the data from baseOffset (baseOffset != 0)
    uint32_t *pageOffsets;  // page table, locked for the image's life
    uint32_t pageSize;      // byte length of the current page
    uint32_t curRow;        // next scan line to decode
    uint32_t lineBufSize;   // decoded line length the line buffer holds (+2 bytes)
    int32_t curPage;
    int32_t pageCount;
    PCXHEADER hdr;  // verbatim copy of the current page's header
    HGLOBAL hLineBuf;
    uint32_t keepPos;   // position saved by TSFLclose_keep, 0 when none
    uintptr_t liveTag;  // live_record_tag() from a successful open until the close
};

// The tag of a live image record. Not a constant: page tables and line
// buffers hold bytes from the file, and a freed image handle can come back
// naming one of them.
uintptr_t live_record_tag();
// The common handle test after the lock: the block is an image record's
// size and carries the tag.
bool is_live_record(HGLOBAL handle, const PCXIMAGE *record);

// ---- module frame (pcx.cpp) ----
void set_last_error(uint32_t id);
// The debug trace hook: discards every call (a TSFL_TRACE build prints them).
void trace(int32_t level, const char *format, ...);
constexpr int32_t kTraceEntry = 4;
constexpr int32_t kTraceDetail = 16;
extern const char kSourceName[];  // "PCX"

// Locks an image record for the length of a scope and unlocks it on every
// path out. Fails the common handle test (get() is null) when the lock fails
// or the block is not a live image record; such a block is unlocked again.
class RecordLock {
public:
    explicit RecordLock(TSFLIMAGE image)
        : handle_(static_cast<HGLOBAL>(image)),
          record_(static_cast<PCXIMAGE *>(GlobalLock(handle_))) {
        if (record_ != nullptr && !is_live_record(handle_, record_)) {
            GlobalUnlock(handle_);
            record_ = nullptr;
        }
    }
    ~RecordLock() {
        if (record_ != nullptr) GlobalUnlock(handle_);
    }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;
    PCXIMAGE *get() const { return record_; }

private:
    HGLOBAL handle_;
    PCXIMAGE *record_;
};

// ---- header and directory (image.cpp) ----
// Reads the 4 bytes at baseOffset and seeks back; true for a DCX identifier.
bool is_dcx_stream(const IOPROCS *io, TSFLFILE file, uint32_t baseOffset);
// Reads the directory at baseOffset into `offsets` (room for 1024 entries)
// and returns the page count; leaves the stream at page 0's header.
int32_t read_dcx_directory(const IOPROCS *io, TSFLFILE file, uint32_t baseOffset,
                           uint32_t *offsets);
// Reads 128 bytes from the current position into `header` and tests it.
// Returns 0 or the error ID: ERR_READ, ERR_HEADER or ERR_VERSION, in that
// order. `header` holds the bytes read unless the read came up short.
uint32_t read_page_header(const IOPROCS *io, TSFLFILE file, PCXHEADER *header);
// Tests a header's Manufacturer, then Version: 0, ERR_HEADER or ERR_VERSION.
uint32_t validate_header(const PCXHEADER &header);
uint32_t page_length(PCXIMAGE *image, int32_t page);
// Decoded scan-line length BytesPerLine x NPlanes (signed, 32-bit).
int32_t line_length(const PCXHEADER &header);

// ---- pixel decoding (decode.cpp) ----
int32_t read_run(PCXIMAGE *image, uint8_t *value);
uint32_t decode_row(PCXIMAGE *image, uint8_t *destRow, uint8_t *lineBuf, int32_t offset,
                    int32_t rowSize);
void build_palette(uint8_t *block, PCXIMAGE *image);

#endif
