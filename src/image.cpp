// Image records and pages: reading the PCX header and the DCX directory,
// creating and releasing PCXIMAGE, page selection, and keeping the file
// closed between uses.
#include <cstring>

#include "filter.h"

namespace {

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

// What TSFLinit_image holds while it builds an image. Unless the image is
// kept, leaving the scope lets go of it all in one order: the record
// unlocked, the host's file closed, the record freed, the page table
// released, and 0 left at the host's handle once the record was allocated.
class InitUnwind {
public:
    InitUnwind(const IOPROCS *io, TSFLFILE file, TSFLIMAGE *outHandle)
        : io_(io), file_(file), outHandle_(outHandle) {}
    ~InitUnwind() {
        if (kept_) return;
        if (recordLocked) GlobalUnlock(record);
        io_->close(file_);
        if (record != nullptr) GlobalFree(record);
        release_page_table(table);
        if (clearHandle) *outHandle_ = nullptr;
    }
    InitUnwind(const InitUnwind &) = delete;
    InitUnwind &operator=(const InitUnwind &) = delete;
    // The image is complete: everything now belongs to it.
    void keep() { kept_ = true; }

    uint32_t *table = nullptr;
    HGLOBAL record = nullptr;
    bool recordLocked = false;
    bool clearHandle = false;

private:
    const IOPROCS *io_;
    TSFLFILE file_;
    TSFLIMAGE *outHandle_;
    bool kept_ = false;
};

// Its address is the tag: it differs from run to run, so no file can hold it.
const char kLiveRecordAnchor = 0;

}  // namespace

uintptr_t live_record_tag() { return reinterpret_cast<uintptr_t>(&kLiveRecordAnchor); }

bool is_live_record(HGLOBAL handle, const PCXIMAGE *record) {
    return GlobalSize(handle) == sizeof(PCXIMAGE) && record->liveTag == live_record_tag();
}

bool is_dcx_stream(const IOPROCS *io, TSFLFILE file, uint32_t baseOffset) {
    uint8_t id[4] = {};
    io->seek(file, static_cast<int32_t>(baseOffset), TSFL_SEEK_SET);
    const uint32_t got = io->read(file, id, sizeof id);
    io->seek(file, -4, TSFL_SEEK_CUR);
    // Bytes a short read did not deliver are never taken for the identifier.
    return got >= sizeof id && read_le32(id) == kDcxIdentifier;
}

int32_t read_dcx_directory(const IOPROCS *io, TSFLFILE file, uint32_t baseOffset,
                           uint32_t *offsets) {
    uint8_t raw[kDcxDirectorySize];
    uint32_t got = io->read(file, raw, sizeof raw);
    if (got > sizeof raw) got = sizeof raw;
    // Only entries the read delivered in full count; the directory ends at
    // the first 0 entry or at the first entry that was not delivered.
    const uint32_t delivered = got >= 4 ? (got - 4) / 4 : 0;
    int32_t count = 0;
    while (count < kDcxMaxPages && static_cast<uint32_t>(count) < delivered) {
        const uint32_t entry = read_le32(raw + 4 + 4 * count);
        if (entry == 0) break;
        offsets[count++] = entry;
    }
    const uint32_t first = count > 0 ? offsets[0] : 0;
    io->seek(file, static_cast<int32_t>(baseOffset + first), TSFL_SEEK_SET);
    return count;
}

MessageId validate_header(const PCXHEADER &header) {
    if (header.manufacturer != kPcxManufacturer) return MessageId::Header;
    if (!version_supported(header.version)) return MessageId::Version;
    return MessageId::None;
}

MessageId read_page_header(const IOPROCS *io, TSFLFILE file, PCXHEADER *header) {
    uint8_t bytes[kPcxHeaderSize];
    if (io->read(file, bytes, kPcxHeaderSize) != kPcxHeaderSize) return MessageId::Read;
    *header = pcx_header_from_bytes(bytes);
    return validate_header(*header);
}

// A page ends where the nearest page stored after it begins, whatever the
// directory's order (a DCX need not list its pages in file order, and may
// list one twice); a page with none stored after it runs to the end of the
// data. In directory order that is the next entry, and for the last page
// the end of the data.
uint32_t page_length(PCXIMAGE *image, int32_t page) {
    const uint32_t start = image->pageOffsets[page];
    bool later = false;
    uint32_t next = 0;
    for (int32_t i = 0; i < image->pageCount; ++i) {
        const uint32_t offset = image->pageOffsets[i];
        if (offset > start && (!later || offset < next)) {
            next = offset;
            later = true;
        }
    }
    if (later) return next - start;
    uint32_t end;
    if (image->baseOffset != 0) {
        end = image->baseOffset + image->streamLength;
    } else {
        const IOPROCS *io = image->io;
        const uint32_t here = io->seek(image->file, 0, TSFL_SEEK_CUR);
        end = io->seek(image->file, 0, TSFL_SEEK_END);
        io->seek(image->file, static_cast<int32_t>(here), TSFL_SEEK_SET);
    }
    return end - start - image->baseOffset;
}

extern "C" {

uint32_t TSFLinit_image(uintptr_t source, TSFLIMAGE *outHandle, TSFLFILE file, uint32_t baseOffset,
                        uint32_t streamLength, const IOPROCS *io) {
    // Without the table or a place for the handle nothing can be done, not
    // even closing the file: it stays the host's.
    if (outHandle == nullptr || io == nullptr) return code(Status::BadPtr);
    // Every procedure the filter may call must be there; `write` never is.
    if (io->open == nullptr || io->close == nullptr || io->read == nullptr || io->seek == nullptr ||
        io->getc == nullptr)
        return code(Status::BadPtr);

    InitUnwind unwind(io, file, outHandle);

    // Step 1: recognise a DCX stream and read its directory.
    uint32_t directory[kDcxMaxPages] = {};
    int32_t count = 1;
    if (is_dcx_stream(io, file, baseOffset))
        count = read_dcx_directory(io, file, baseOffset, directory);

    // Step 2: the page table, locked for the image's life.
    uint32_t *table = allocate_page_table(count);
    if (table == nullptr) return fail(MessageId::NoMem, Status::NoMem);
    unwind.table = table;
    std::memcpy(table, directory, static_cast<size_t>(count > 0 ? count : 1) * sizeof(uint32_t));

    // Step 3: page 0's header, from where the directory left the stream.
    PCXHEADER header{};
    MessageId error = read_page_header(io, file, &header);
    // A directory without pages has no page 0: whatever header the host's
    // seek let us read instead, it is not one of this container's.
    if (error == MessageId::None && count < 1) error = MessageId::Header;
    if (error != MessageId::None) return fail(error, Status::BadFile);

    // Step 4: the record. A block that cannot be locked is freed again.
    HGLOBAL handle = GlobalAlloc(kImageBlockFlags, sizeof(PCXIMAGE));
    unwind.record = handle;
    unwind.clearHandle = true;
    auto *image = handle != nullptr ? static_cast<PCXIMAGE *>(GlobalLock(handle)) : nullptr;
    if (image == nullptr) return fail(MessageId::NoMem, Status::NoMem);
    unwind.recordLocked = true;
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
    if (image->hLineBuf == nullptr) return fail(MessageId::NoMem, Status::NoMem);

    // Step 7: page 0 is current, the stream at its pixel data.
    image->curRow = 0;
    image->pageOffsets = table;
    image->pageSize = page_length(image, 0);

    trace(kTraceDetail, "\t\tPCX Ver = %d", static_cast<int>(header.version));
    trace(kTraceDetail, "\t\tPCX Bits/Pixel = %d", static_cast<int>(header.bitsPerPixel));
    trace(kTraceDetail, "\t\tPCX Planes = %d", static_cast<int>(header.nPlanes));
    image->liveTag = live_record_tag();
    GlobalUnlock(handle);
    unwind.keep();
    return code(Status::Ok);
}

uint32_t TSFLset_page(TSFLIMAGE handle, int32_t page) {
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    trace(kTraceEntry, "\t%s-->set_page(%d,%d)", kSourceName, handle_value(handle),
          static_cast<int>(page));

    // A kept image has no file to read, and the page table has pageCount
    // entries: neither case reads anything or changes the record.
    if (image->file == 0 || page < 0 || page >= image->pageCount)
        return fail(MessageId::Read, Status::BadFile);

    const IOPROCS *io = image->io;
    io->seek(image->file, static_cast<int32_t>(image->baseOffset + image->pageOffsets[page]),
             TSFL_SEEK_SET);
    PCXHEADER header;
    const MessageId error = read_page_header(io, image->file, &header);
    if (error == MessageId::Read) return fail(MessageId::Read, Status::BadFile);

    uint32_t status = code(Status::Ok);
    if (error != MessageId::None) status = fail(error, Status::BadFile);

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
            status = fail(MessageId::NoMem, Status::NoMem);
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
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    if (outPage == nullptr) return code(Status::BadPtr);
    const auto address = reinterpret_cast<uintptr_t>(outPage);
    trace(kTraceEntry, "\t%s-->get_page(%d,%x:%x)", kSourceName, handle_value(handle),
          static_cast<unsigned>((address >> 16) & 0xFFFF), static_cast<unsigned>(address & 0xFFFF));
    *outPage = image->curPage;
    return code(Status::Ok);
}

uint32_t TSFLclose_keep(TSFLIMAGE handle) {
    trace(kTraceEntry, "\t%s-->close_keep(%d)", kSourceName, handle_value(handle));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    if (image->file != 0) {
        image->keepPos = image->io->seek(image->file, 0, TSFL_SEEK_CUR);
        image->io->close(image->file);
        image->file = 0;
    }
    return code(Status::Ok);
}

uint32_t TSFLopen(TSFLIMAGE handle) {
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    const IOPROCS *io = image->io;
    if (image->file == 0) {
        // A failed open leaves the image kept, whatever the procedure stored;
        // an open that reports success without a handle has failed too.
        if (io->open(image->source, 0, &image->file) != 1 || image->file == 0) {
            image->file = 0;
            return fail(MessageId::Open, Status::OpenFail);
        }
    }
    // A failed seek never counts as arriving, even at a kept position of
    // 0xFFFFFFFF (what a failed position query in TSFLclose_keep stored).
    const uint32_t reached =
        io->seek(image->file, static_cast<int32_t>(image->keepPos), TSFL_SEEK_SET);
    if (reached == TSFL_SEEK_FAILED || reached != image->keepPos)
        return fail(MessageId::Open, Status::OpenFail);
    image->keepPos = 0;
    return code(Status::Ok);
}

uint32_t TSFLclose_image(TSFLIMAGE handle) {
    trace(kTraceEntry, "\t%s-->close_image(%d)", kSourceName, handle_value(handle));
    auto *block = static_cast<HGLOBAL>(handle);
    auto *image = static_cast<PCXIMAGE *>(GlobalLock(block));
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    if (!is_live_record(block, image)) {
        GlobalUnlock(block);
        return fail(MessageId::Handle, Status::BadHandle);
    }
    if (image->file != 0) image->io->close(image->file);
    release_page_table(image->pageOffsets);
    if (image->hLineBuf != nullptr) GlobalFree(image->hLineBuf);
    image->liveTag = 0;  // the handle is dead, whatever block it names next
    GlobalUnlock(block);
    GlobalFree(block);
    return code(Status::Ok);
}

}  // extern "C"
