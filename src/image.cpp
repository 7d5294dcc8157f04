// Image records and pages: reading the PCX header and the DCX directory,
// creating and releasing PCXIMAGE, page selection, and keeping the file
// closed between uses.
#include <cstring>

#include "filter.h"

namespace {

constexpr int32_t kSeekStart = TSFL_SEEK_SET;
constexpr int32_t kSeekCurrent = TSFL_SEEK_CUR;
constexpr int32_t kSeekEnd = TSFL_SEEK_END;

int handle_value(TSFLIMAGE image) { return static_cast<int>(reinterpret_cast<uintptr_t>(image)); }

uint32_t le32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool version_supported(uint8_t version) {
    return version == 0 || version == 2 || version == 3 || version == 4 || version == 5;
}

// The line buffer holds the decoded line and two bytes more. A negative line
// length decodes no bytes, so it needs no room.
uint32_t line_buffer_length(const PCXHEADER &header) {
    const int32_t length = line_length(header);
    return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// Allocates and locks the page table; returns null (nothing allocated) on
// failure. A table always has room for at least one entry.
uint32_t *allocate_page_table(int32_t count) {
    const SIZE_T entries = count > 0 ? static_cast<SIZE_T>(count) : 1;
    HGLOBAL block = GlobalAlloc(kImageBlockFlags, entries * sizeof(uint32_t));
    if (block == nullptr) return nullptr;
    auto *table = static_cast<uint32_t *>(GlobalLock(block));
    if (table == nullptr) GlobalFree(block);
    return table;
}

void release_page_table(uint32_t *table) {
    if (table == nullptr) return;
    HGLOBAL block = GlobalHandle(table);
    GlobalUnlock(block);
    GlobalFree(block);
}

uint32_t fail(uint32_t id, uint32_t status) {
    set_last_error(id);
    return status;
}

// Its address is the tag: it differs from run to run, so no file can hold it.
const char kLiveRecordAnchor = 0;

}  // namespace

uintptr_t live_record_tag() { return reinterpret_cast<uintptr_t>(&kLiveRecordAnchor); }

bool is_live_record(HGLOBAL handle, const PCXIMAGE *record) {
    return GlobalSize(handle) == sizeof(PCXIMAGE) && record->liveTag == live_record_tag();
}

int32_t line_length(const PCXHEADER &header) {
    return static_cast<int32_t>(header.bytesPerLine) * static_cast<int32_t>(header.nPlanes);
}

bool is_dcx_stream(const IOPROCS *io, TSFLFILE file, uint32_t baseOffset) {
    uint8_t id[4] = {};
    io->seek(file, static_cast<int32_t>(baseOffset), kSeekStart);
    const uint32_t got = io->read(file, id, sizeof id);
    io->seek(file, -4, kSeekCurrent);
    // Bytes a short read did not deliver are never taken for the identifier.
    return got >= sizeof id && le32(id) == kDcxIdentifier;
}

int32_t read_dcx_directory(const IOPROCS *io, TSFLFILE file, uint32_t baseOffset,
                           uint32_t *offsets) {
    static_assert(sizeof(DCXHEADER) == 4 + 4 * kDcxMaxPages, "directory layout");
    uint8_t raw[sizeof(DCXHEADER)];
    uint32_t got = io->read(file, raw, sizeof raw);
    if (got > sizeof raw) got = sizeof raw;
    // Only entries the read delivered in full count; the directory ends at
    // the first 0 entry or at the first entry that was not delivered.
    const uint32_t delivered = got >= 4 ? (got - 4) / 4 : 0;
    int32_t count = 0;
    while (count < kDcxMaxPages && static_cast<uint32_t>(count) < delivered) {
        const uint32_t entry = le32(raw + 4 + 4 * count);
        if (entry == 0) break;
        offsets[count++] = entry;
    }
    const uint32_t first = count > 0 ? offsets[0] : 0;
    io->seek(file, static_cast<int32_t>(baseOffset + first), kSeekStart);
    return count;
}

uint32_t validate_header(const PCXHEADER &header) {
    if (header.manufacturer != kPcxManufacturer) return ERR_HEADER;
    if (!version_supported(header.version)) return ERR_VERSION;
    return 0;
}

uint32_t read_page_header(const IOPROCS *io, TSFLFILE file, PCXHEADER *header) {
    PCXHEADER bytes;
    if (io->read(file, &bytes, kPcxHeaderSize) != kPcxHeaderSize) return ERR_READ;
    *header = bytes;
    return validate_header(bytes);
}

uint32_t page_length(PCXIMAGE *image, int32_t page) {
    const uint32_t start = image->pageOffsets[page];
    if (page != image->pageCount - 1) return image->pageOffsets[page + 1] - start;
    uint32_t end;
    if (image->baseOffset != 0) {
        end = image->baseOffset + image->streamLength;
    } else {
        const IOPROCS *io = image->io;
        const uint32_t here = io->seek(image->file, 0, kSeekCurrent);
        end = io->seek(image->file, 0, kSeekEnd);
        io->seek(image->file, static_cast<int32_t>(here), kSeekStart);
    }
    return end - start - image->baseOffset;
}

extern "C" {

uint32_t TSFLinit_image(uintptr_t source, TSFLIMAGE *outHandle, TSFLFILE file, uint32_t baseOffset,
                        uint32_t streamLength, const IOPROCS *io) {
    // Without the table or a place for the handle nothing can be done, not
    // even closing the file: it stays the host's.
    if (outHandle == nullptr || io == nullptr) return ST_BADPTR;

    // Step 1: recognise a DCX stream and read its directory.
    uint32_t directory[kDcxMaxPages] = {};
    int32_t count = 1;
    if (is_dcx_stream(io, file, baseOffset))
        count = read_dcx_directory(io, file, baseOffset, directory);

    // Step 2: the page table, locked for the image's life.
    uint32_t *table = allocate_page_table(count);
    if (table == nullptr) {
        io->close(file);
        return fail(ERR_NOMEM, ST_NOMEM);
    }
    std::memcpy(table, directory, static_cast<size_t>(count > 0 ? count : 1) * sizeof(uint32_t));

    // Step 3: page 0's header, from where the directory left the stream.
    PCXHEADER header{};
    uint32_t error = read_page_header(io, file, &header);
    // A directory without pages has no page 0: whatever header the host's
    // seek let us read instead, it is not one of this container's.
    if (error == 0 && count < 1) error = ERR_HEADER;
    if (error != 0) {
        io->close(file);
        release_page_table(table);
        return fail(error, ST_BADFILE);
    }

    // Step 4: the record. A block that cannot be locked is freed again.
    HGLOBAL handle = GlobalAlloc(kImageBlockFlags, sizeof(PCXIMAGE));
    auto *image = handle != nullptr ? static_cast<PCXIMAGE *>(GlobalLock(handle)) : nullptr;
    if (image == nullptr) {
        if (handle != nullptr) GlobalFree(handle);
        *outHandle = nullptr;
        io->close(file);
        release_page_table(table);
        return fail(ERR_NOMEM, ST_NOMEM);
    }
    *outHandle = handle;

    // Step 5: fill the record.
    image->streamLength = streamLength;
    image->pageCount = count;
    image->hdr = header;
    image->source = source;
    image->file = file;
    image->io = io;
    image->lineBufSize = line_buffer_length(header);
    image->baseOffset = baseOffset;

    // Step 6: the line buffer.
    image->hLineBuf = GlobalAlloc(kImageBlockFlags, static_cast<SIZE_T>(image->lineBufSize) + 2);
    if (image->hLineBuf == nullptr) {
        GlobalUnlock(handle);
        io->close(file);
        GlobalFree(handle);
        release_page_table(table);
        *outHandle = nullptr;
        return fail(ERR_NOMEM, ST_NOMEM);
    }

    // Step 7: page 0 is current, the stream at its pixel data.
    image->curRow = 0;
    image->pageOffsets = table;
    image->pageSize = page_length(image, 0);

    trace(kTraceDetail, "\t\tPCX Ver = %d", static_cast<int>(header.version));
    trace(kTraceDetail, "\t\tPCX Bits/Pixel = %d", static_cast<int>(header.bitsPerPixel));
    trace(kTraceDetail, "\t\tPCX Planes = %d", static_cast<int>(header.nPlanes));
    image->liveTag = live_record_tag();
    GlobalUnlock(handle);
    return ST_OK;
}

uint32_t TSFLset_page(TSFLIMAGE handle, int32_t page) {
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    trace(kTraceEntry, "\t%s-->set_page(%d,%d)", kSourceName, handle_value(handle),
          static_cast<int>(page));

    // A kept image has no file to read, and the page table has pageCount
    // entries: neither case reads anything or changes the record.
    if (image->file == 0 || page < 0 || page >= image->pageCount) return fail(ERR_READ, ST_BADFILE);

    const IOPROCS *io = image->io;
    io->seek(image->file, static_cast<int32_t>(image->baseOffset + image->pageOffsets[page]),
             kSeekStart);
    PCXHEADER header;
    const uint32_t error = read_page_header(io, image->file, &header);
    if (error == ERR_READ) return fail(ERR_READ, ST_BADFILE);

    uint32_t status = ST_OK;
    if (error != 0) status = fail(error, ST_BADFILE);

    // The line buffer only grows. A failed enlargement leaves no line buffer;
    // a later switch allocates a new one.
    const uint32_t needed = line_buffer_length(header);
    if (image->hLineBuf == nullptr || image->lineBufSize < needed) {
        const SIZE_T bytes = static_cast<SIZE_T>(needed) + 2;
        HGLOBAL larger = image->hLineBuf != nullptr
                             ? GlobalReAlloc(image->hLineBuf, bytes, kImageBlockFlags)
                             : GlobalAlloc(kImageBlockFlags, bytes);
        if (larger != nullptr) {
            image->hLineBuf = larger;
            image->lineBufSize = needed;
        } else {
            if (image->hLineBuf != nullptr) GlobalFree(image->hLineBuf);
            image->hLineBuf = nullptr;
            image->lineBufSize = 0;
            status = fail(ERR_NOMEM, ST_NOMEM);
        }
    }

    image->hdr = header;
    image->pageSize = page_length(image, page);
    image->curRow = 0;
    image->curPage = page;
    return status;
}

uint32_t TSFLget_page(TSFLIMAGE handle, int32_t *outPage) {
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    const auto address = reinterpret_cast<uintptr_t>(outPage);
    trace(kTraceEntry, "\t%s-->get_page(%d,%x:%x)", kSourceName, handle_value(handle),
          static_cast<unsigned>((address >> 16) & 0xFFFF), static_cast<unsigned>(address & 0xFFFF));
    *outPage = image->curPage;
    return ST_OK;
}

uint32_t TSFLclose_keep(TSFLIMAGE handle) {
    trace(kTraceEntry, "\t%s-->close_keep(%d)", kSourceName, handle_value(handle));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    if (image->file != 0) {
        image->keepPos = image->io->seek(image->file, 0, kSeekCurrent);
        image->io->close(image->file);
        image->file = 0;
    }
    return ST_OK;
}

uint32_t TSFLopen(TSFLIMAGE handle) {
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    const IOPROCS *io = image->io;
    if (image->file == 0) {
        // A failed open leaves the image kept, whatever the procedure stored;
        // an open that reports success without a handle has failed too.
        if (io->open(image->source, 0, &image->file) != 1 || image->file == 0) {
            image->file = 0;
            return fail(ERR_OPEN, ST_OPENFAIL);
        }
    }
    // A failed seek never counts as arriving, even at a kept position of
    // 0xFFFFFFFF (what a failed position query in TSFLclose_keep stored).
    const uint32_t reached =
        io->seek(image->file, static_cast<int32_t>(image->keepPos), kSeekStart);
    if (reached == TSFL_SEEK_FAILED || reached != image->keepPos)
        return fail(ERR_OPEN, ST_OPENFAIL);
    image->keepPos = 0;
    return ST_OK;
}

uint32_t TSFLclose_image(TSFLIMAGE handle) {
    trace(kTraceEntry, "\t%s-->close_image(%d)", kSourceName, handle_value(handle));
    auto *block = static_cast<HGLOBAL>(handle);
    auto *image = static_cast<PCXIMAGE *>(GlobalLock(block));
    if (image == nullptr) return fail(ERR_HANDLE, ST_BADHANDLE);
    if (!is_live_record(block, image)) {
        GlobalUnlock(block);
        return fail(ERR_HANDLE, ST_BADHANDLE);
    }
    if (image->file != 0) image->io->close(image->file);
    release_page_table(image->pageOffsets);
    if (image->hLineBuf != nullptr) GlobalFree(image->hLineBuf);
    image->liveTag = 0;  // the handle is dead, whatever block it names next
    GlobalUnlock(block);
    GlobalFree(block);
    return ST_OK;
}

}  // extern "C"
