// Internal records of the filter and the functions its three modules share:
// the module frame (pcx.cpp), image records and pages (image.cpp) and pixel
// decoding (decode.cpp).
#ifndef TSFL_FILTER_H
#define TSFL_FILTER_H

#include <cstddef>
#include <cstdint>

#include "../include/tsfl.h"
#include "../common/pcx_format.h"
#include "platform.h"

// Flags of the filter's own blocks (record, page table, line buffer) and of
// the DIB header block handed to the host.
constexpr uint32_t kImageBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
constexpr uint32_t kDibBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;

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

// ---- statuses and messages ----

// The status codes the entry points return (ST_... of the public header).
enum class Status : uint32_t {
    Ok = ST_OK,
    BadFile = ST_BADFILE,
    OpenFail = ST_OPENFAIL,
    NotSupported = ST_NOTSUPPORTED,
    NoMem = ST_NOMEM,
    BadHandle = ST_BADHANDLE,
    NoEscape = ST_NOESCAPE,
    BadPtr = ST_BADPTR,
};

// The messages LastError can name (ERR_... of the public header; their
// texts are the string table's). None: no message.
enum class MessageId : uint32_t {
    None = 0,
    Open = ERR_OPEN,
    Read = ERR_READ,
    NoMem = ERR_NOMEM,
    Handle = ERR_HANDLE,
    Eof = ERR_EOF,
    Print = ERR_PRINT,
    Header = ERR_HEADER,
    Version = ERR_VERSION,
};

// A status as the entry points hand it to the host.
constexpr uint32_t code(Status status) { return static_cast<uint32_t>(status); }

// ---- module frame (pcx.cpp) ----
void set_last_error(MessageId id);
// A failure with a message: stores `id` in the calling thread's LastError
// and returns `status`'s code, for the entry point to return.
uint32_t fail(MessageId id, Status status);
// The debug trace hook: discards every call (a TSFL_TRACE build prints them).
void trace(int32_t level, const char *format, ...);
constexpr int32_t kTraceEntry = 4;
constexpr int32_t kTraceDetail = 16;
extern const char kSourceName[];  // "PCX"
// An image handle as the trace prints it.
inline int handle_value(TSFLIMAGE image) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(image));
}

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
// Returns None or what failed: Read, Header or Version, in that order.
// `header` holds the bytes read unless the read came up short.
MessageId read_page_header(const IOPROCS *io, TSFLFILE file, PCXHEADER *header);
// Tests a header's Manufacturer, then Version: None, Header or Version.
MessageId validate_header(const PCXHEADER &header);
uint32_t page_length(PCXIMAGE *image, int32_t page);

// ---- pixel decoding (decode.cpp) ----
// Fills the colour table after the header in `block`. None, or Read when
// the 256-colour search could not seek to the pixel data.
MessageId build_palette(uint8_t *block, PCXIMAGE *image);

#endif
