// Pixel data through the host: row positioning and bottom-up row reading
// with progress reports (the kernels of pcx_decode.h over the host's getc),
// and the DIB header with its colour table.
#include <array>
#include <cstring>

#include "filter.h"
#include "pcx_decode.h"

namespace {

using GetcProc = int32_t (*)(TSFLFILE);

#ifdef TSFL_LINKED_GETC
// A build that links the filter into its host may name the host's getc
// (-DTSFL_LINKED_GETC=name, a C function): a table that holds it is then
// called directly, and under link-time optimisation the call is inlined
// into the byte loops, where an indirect call per byte is dear (WebAssembly).
extern "C" int32_t TSFL_LINKED_GETC(TSFLFILE file);

// The linked host's stream, held by value: the scan-line loop keeps the
// file in a register instead of reading it through the source each byte.
struct LinkedSource {
    TSFLFILE file;
    int32_t next() { return TSFL_LINKED_GETC(file); }
};
#endif

// The host's stream as the kernels' byte source: one getc call per byte.
struct HostSource {
    GetcProc getc;
    TSFLFILE file;
    int32_t next() {
#ifdef TSFL_LINKED_GETC
        if (getc == &TSFL_LINKED_GETC) return TSFL_LINKED_GETC(file);
#endif
        return getc(file);
    }
};

HostSource host_source(const PCXIMAGE &image) { return HostSource{image.io->getc, image.file}; }

// One scan line from the host, in a function of its own. Inlined into the
// row loop beside the conversions, the loop between getc calls was a
// register short and made its byte-spreading constant again for every byte;
// here each value it carries keeps a register (the source is reached through
// its address, read as the call is made). A call per row costs nothing.
__attribute__((noinline)) bool decode_host_line(HostSource &source, uint8_t *line, int32_t length) {
#ifdef TSFL_LINKED_GETC
    if (source.getc == &TSFL_LINKED_GETC) {
        LinkedSource linked{source.file};
        return pcx::decode_line(linked, line, length);
    }
#endif
    return pcx::decode_line(source, line, length);
}

pcx::PageLayout current_layout(const PCXIMAGE &image) {
    return pcx::page_layout(image.hdr, image.lineBufSize);
}

// ---- row reading ----

// DIB bytes per byte of each plane: 3 for 24-bit rows (three or four 8-bit
// planes), 4 for 4-bit rows made of bit planes, 1 for a single plane.
uint32_t start_byte_divisor(const PCXHEADER &hdr) {
    if (hdr.nPlanes == 3 || hdr.nPlanes == 4) return hdr.bitsPerPixel == 8 ? 3 : 4;
    return 1;
}

uint32_t pixel_data_start(const PCXIMAGE &image) {
    return image.baseOffset + image.pageOffsets[image.curPage] + kPcxHeaderSize;
}

// Counts a delivered row and reports when more than `threshold` bytes are new.
void update_progress(STATUSINFO *progress, uint32_t stride) {
    progress->sinceReport += stride;
    if (progress->callback == nullptr || progress->sinceReport <= progress->threshold) return;
    uint64_t done = uint64_t{progress->doneBytes} + progress->sinceReport;
    if (done > progress->totalBytes) done = progress->totalBytes;
    progress->doneBytes = static_cast<uint32_t>(done);
    // A total of 0 bytes counts as complete.
    const uint32_t percent =
        progress->totalBytes != 0 ? static_cast<uint32_t>(done * 100 / progress->totalBytes) : 100;
    progress->callback(progress->context, percent, progress->tag);
    // Every byte delivered is now in doneBytes: counting starts again from 0,
    // so no byte is counted twice.
    progress->sinceReport = 0;
}

// ---- DIB header and colour table ----

struct DibFormat {
    uint16_t bitCount;
    uint32_t colours;
};

DibFormat dib_format(int32_t depth) {
    if (depth == 1) return {1, 2};
    if (depth < 8) return {4, 16};
    if (depth < 24) return {8, 256};
    return {24, 0};
}

int32_t pels_per_metre(int16_t dpi) {
    return static_cast<int32_t>(static_cast<double>(dpi) * 39.37);
}

BITMAPINFOHEADER dib_header(const PCXHEADER &hdr, DibFormat format) {
    const int32_t width = pcx_width(hdr);
    const int32_t height = pcx_height(hdr);
    // Row bytes and image size in wrapping 32-bit arithmetic.
    const auto rowBits = static_cast<int32_t>(static_cast<uint32_t>(width) * format.bitCount + 31u);
    const int32_t rowWords = rowBits / 32;
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(BITMAPINFOHEADER);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = format.bitCount;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<uint32_t>(rowWords) * 4u * static_cast<uint32_t>(height);
    info.biXPelsPerMeter = pels_per_metre(hdr.hDpi);
    info.biYPelsPerMeter = pels_per_metre(hdr.vDpi);
    info.biClrUsed = format.colours;
    info.biClrImportant = 0;
    return info;
}

struct Rgb {
    uint8_t red, green, blue;
};

constexpr std::array<Rgb, 16> kFixedColours = {{
    {0, 0, 0},
    {84, 84, 255},
    {84, 255, 84},
    {84, 255, 255},
    {255, 84, 84},
    {255, 84, 255},
    {255, 255, 84},
    {255, 255, 255},
    {84, 84, 84},
    {0, 0, 168},
    {0, 168, 0},
    {0, 168, 168},
    {168, 0, 0},
    {168, 0, 168},
    {168, 168, 0},
    {168, 168, 168},
}};

void set_entry(RGBQUAD *table, uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    table[index].rgbRed = red;
    table[index].rgbGreen = green;
    table[index].rgbBlue = blue;
}

void colours_from_triples(RGBQUAD *table, const uint8_t *triples, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        set_entry(table, i, triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]);
}

void colours_from_colormap(RGBQUAD *table, const PCXHEADER &hdr, int32_t depth) {
    const uint32_t count = depth >= 4 ? 16u : 1u << depth;
    colours_from_triples(table, hdr.colormap, count);
}

// Stop: the data ended while the rows were scanned. NoPixelData: the seek to
// the pixel data failed.
enum class TrailerResult { Found, Absent, Stop, NoPixelData };

// True when a one-byte read at the current position delivers the marker.
bool marker_follows(const IOPROCS *io, TSFLFILE file) {
    uint8_t marker = 0;
    return io->read(file, &marker, 1) == 1 && marker == kTrailerMarker;
}

// Looks for the 256-colour trailer: first where it belongs, 769 bytes before
// the page's end, then directly after the page's last row. Found leaves the
// stream at the 768 colour bytes.
TrailerResult find_trailer(PCXIMAGE *image, const pcx::PageLayout &layout) {
    const IOPROCS *io = image->io;
    const TSFLFILE file = image->file;
    const uint32_t pageStart = image->baseOffset + image->pageOffsets[image->curPage];
    const uint32_t probe = pageStart + image->pageSize - kTrailerSize;
    if (io->seek(file, static_cast<int32_t>(probe), TSFL_SEEK_SET) != TSFL_SEEK_FAILED &&
        marker_follows(io, file))
        return TrailerResult::Found;

    if (io->seek(file, static_cast<int32_t>(pageStart + kPcxHeaderSize), TSFL_SEEK_SET) ==
        TSFL_SEEK_FAILED)
        return TrailerResult::NoPixelData;
    HostSource source = host_source(*image);
    if (!pcx::skip_rows(source, layout, layout.rows)) {
        set_last_error(MessageId::Eof);
        return TrailerResult::Stop;
    }
    return marker_follows(io, file) ? TrailerResult::Found : TrailerResult::Absent;
}

// Reads the trailer's colours; entries a short read did not deliver stay black.
void colours_from_trailer(RGBQUAD *table, PCXIMAGE *image) {
    std::array<uint8_t, kTrailerColoursSize> triples{};
    image->io->read(image->file, triples.data(), kTrailerColoursSize);
    colours_from_triples(table, triples.data(), 256);
}

}  // namespace

MessageId build_palette(uint8_t *block, PCXIMAGE *image) {
    const PCXHEADER &hdr = image->hdr;
    const int32_t depth = pixel_depth(hdr);
    if (depth > 8) return MessageId::None;
    auto *table = reinterpret_cast<RGBQUAD *>(block + sizeof(BITMAPINFOHEADER));
    if (depth == 1) {
        set_entry(table, 0, 0, 0, 0);
        set_entry(table, 1, 255, 255, 255);
        return MessageId::None;
    }
    if (hdr.version == 3 || hdr.version == 4) {
        for (uint32_t i = 0; i < kFixedColours.size(); ++i)
            set_entry(table, i, kFixedColours[i].red, kFixedColours[i].green,
                      kFixedColours[i].blue);
        return MessageId::None;
    }
    // A kept image has no stream to search: its colours come from the header.
    if (hdr.version == 5 && depth == 8 && image->file != 0) {
        const IOPROCS *io = image->io;
        // The search leaves the stream where it found it, in step with curRow.
        const uint32_t resume = io->seek(image->file, 0, TSFL_SEEK_CUR);
        const TrailerResult result = find_trailer(image, current_layout(*image));
        if (result == TrailerResult::Found) colours_from_trailer(table, image);
        if (result == TrailerResult::Absent) colours_from_colormap(table, hdr, depth);
        io->seek(image->file, static_cast<int32_t>(resume), TSFL_SEEK_SET);
        return result == TrailerResult::NoPixelData ? MessageId::Read : MessageId::None;
    }
    colours_from_colormap(table, hdr, depth);
    return MessageId::None;
}

extern "C" {

uint32_t TSFLset_row(TSFLIMAGE handle, uint32_t row) {
    trace(kTraceEntry, "\t%s-->set_row(%d,%d)", kSourceName, handle_value(handle),
          static_cast<int>(row));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    if (image->file == 0) return fail(MessageId::Read, Status::BadFile);

    const IOPROCS *io = image->io;
    uint32_t skip = row - image->curRow;
    if (row == 0 || row < image->curRow || image->curRow == 0) {
        // Rows skipped from anywhere else would be the wrong rows.
        if (io->seek(image->file, static_cast<int32_t>(pixel_data_start(*image)), TSFL_SEEK_SET) ==
            TSFL_SEEK_FAILED)
            return fail(MessageId::Read, Status::BadFile);
        skip = row;
    }
    HostSource source = host_source(*image);
    if (!pcx::skip_rows(source, current_layout(*image), skip))
        return fail(MessageId::Eof, Status::BadFile);
    image->curRow = row;
    return code(Status::Ok);
}

uint32_t TSFLread_rows(TSFLIMAGE handle, void *buffer, uint32_t rows, uint32_t stride,
                       uint32_t startByte, STATUSINFO *progress) {
    const auto bufferAddress = reinterpret_cast<uintptr_t>(buffer);
    const auto progressAddress = reinterpret_cast<uintptr_t>(progress);
    trace(kTraceEntry, "\t%s-->%s(%d, %x:%x, %u, %u, %u, %x:%x)", kSourceName, "read_rows",
          handle_value(handle), static_cast<unsigned>((bufferAddress >> 16) & 0xFFFF),
          static_cast<unsigned>(bufferAddress & 0xFFFF), static_cast<unsigned>(rows),
          static_cast<unsigned>(stride), static_cast<unsigned>(startByte),
          static_cast<unsigned>((progressAddress >> 16) & 0xFFFF),
          static_cast<unsigned>(progressAddress & 0xFFFF));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    if (buffer == nullptr && rows > 0) return code(Status::BadPtr);
    if (image->file == 0) return fail(MessageId::Read, Status::BadFile);

    auto *lineBuf =
        image->hLineBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(image->hLineBuf)) : nullptr;
    if (lineBuf == nullptr) return fail(MessageId::NoMem, Status::NoMem);

    image->curRow += rows;
    // Every bound of the call, once: the line's layout and what each row
    // takes from it.
    const pcx::PageLayout layout = current_layout(*image);
    TSFL_ASSERT(layout.decoded >= 0 && static_cast<uint32_t>(layout.decoded) <= image->lineBufSize);
    const auto rowSize = static_cast<int32_t>(stride > 0x7FFFFFFFu ? 0x7FFFFFFFu : stride);
    const pcx::RowPlan plan =
        pcx::row_plan(layout, startByte / start_byte_divisor(image->hdr), rowSize);
    HostSource source = host_source(*image);
    // Bottom-up: the first row decoded goes to the buffer's last row.
    uint32_t status = ST_OK;
    for (uint32_t left = rows; left > 0; --left) {
        if (!decode_host_line(source, lineBuf, layout.decoded)) {
            status = fail(MessageId::Eof, Status::BadFile);
            break;
        }
        uint8_t *dest = static_cast<uint8_t *>(buffer) + static_cast<size_t>(left - 1) * stride;
        pcx::convert_row(plan, lineBuf, dest);
        if (progress != nullptr) update_progress(progress, stride);
    }
    GlobalUnlock(image->hLineBuf);
    return status;
}

uint32_t TSFLbuildDIBhead(TSFLIMAGE handle, IMAGEDESC *desc) {
    trace(kTraceEntry, "\t%s-->buildDIBhead(%d)", kSourceName, handle_value(handle));
    RecordLock lock(handle);
    PCXIMAGE *image = lock.get();
    if (image == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    if (desc == nullptr) return code(Status::BadPtr);

    const DibFormat format = dib_format(pixel_depth(image->hdr));
    const BITMAPINFOHEADER info = dib_header(image->hdr, format);
    desc->width = info.biWidth;
    desc->height = info.biHeight;
    desc->reserved = 0;
    desc->pageCount = image->pageCount;

    HGLOBAL blockHandle =
        GlobalAlloc(kDibBlockFlags, sizeof(BITMAPINFOHEADER) + 4 * SIZE_T{format.colours});
    if (blockHandle == nullptr) return fail(MessageId::NoMem, Status::NoMem);
    auto *block = static_cast<uint8_t *>(GlobalLock(blockHandle));
    if (block == nullptr) {
        GlobalFree(blockHandle);
        return fail(MessageId::NoMem, Status::NoMem);
    }
    std::memcpy(block, &info, sizeof info);
    // A colour table that could not be looked for is no table: the block is
    // not handed over.
    const MessageId error = build_palette(block, image);
    if (error != MessageId::None) {
        GlobalUnlock(blockHandle);
        GlobalFree(blockHandle);
        return fail(error, Status::BadFile);
    }
    desc->dibHeader = block;
    return code(Status::Ok);
}

}  // extern "C"
