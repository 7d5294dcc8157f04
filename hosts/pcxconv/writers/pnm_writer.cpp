// PNM output: each row turned into PBM bits, PGM greys or PPM colours, written in
// batches of rows (pnm_writer.h).
#include "pnm_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "palette.h"

namespace {

// Output rows are gathered up to about this many bytes for each write: one
// call into the system per row costs more than converting the row.
constexpr size_t kWriteBytes = 1u << 20;

// The colour-table index of pixel x of a palette row.
uint8_t index_at(const uint8_t *row, uint16_t bitCount, uint32_t x) {
    // The leftmost pixel sits in the highest bits. At 1 bit, pixel 10 is in byte 1, shifted down
    // by 5; at 4 bits, pixel 3 is the low half of byte 1.
    switch (bitCount) {
        case 1:
            return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4:
            return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        default:
            return row[x];
    }
}

void convert_pbm(const PnmWriter &w, const uint8_t *source, uint8_t *out) {
    if (w.bitCount == 1) {
        // Bit for bit: a PBM 1 (black) where the index's colour is black.
        const uint8_t whereOne = w.black[1] ? 0xFF : 0x00;
        // The two masks cover all four colour tables without a test per pixel. With only index 0
        // black, whereOne is 0x00 and whereZero 0xFF, so the row comes out inverted; with only
        // index 1 black it is copied; with both black it is all ones.
        const uint8_t whereZero = w.black[0] ? 0xFF : 0x00;
        for (size_t i = 0; i < w.rowBytes; ++i) {
            out[i] = static_cast<uint8_t>((source[i] & whereOne) | (~source[i] & whereZero));
        }
        if (w.width % 8 != 0) {  // the bits past the last pixel stay 0
            // For a width of 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the last byte's
            // top two bits. Inverting would otherwise turn padding zeros into black.
            out[w.rowBytes - 1] =
                static_cast<uint8_t>(out[w.rowBytes - 1] & (0xFF00 >> (w.width % 8)));
        }
        return;
    }
    // The loop only sets bits for black pixels, so the row must start at zero: the buffer still
    // holds rows from the previous write.
    std::memset(out, 0, w.rowBytes);
    for (uint32_t x = 0; x < w.width; ++x) {
        if (w.black[index_at(source, w.bitCount, x)]) {
            out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | 0x80 >> (x & 7));
        }
    }
}

void convert_pgm(const PnmWriter &w, const uint8_t *source, uint8_t *out) {
    if (w.bitCount == 8) {
        for (uint32_t x = 0; x < w.width; ++x) out[x] = w.grey[source[x]];
        return;
    }
    // Depths below 8 bits have their indices unpacked first; the output is still one byte a pixel.
    for (uint32_t x = 0; x < w.width; ++x) {
        out[x] = w.grey[index_at(source, w.bitCount, x)];
    }
}

void convert_ppm(const PnmWriter &w, const uint8_t *source, uint8_t *out) {
    if (w.bitCount == 24) {  // the DIB's blue, green, red turned around
        for (uint32_t x = 0; x < w.width; ++x) {
            out[3 * x] = source[3 * x + 2];
            out[3 * x + 1] = source[3 * x + 1];
            out[3 * x + 2] = source[3 * x];
        }
        return;
    }
    // A pixel (or a byte's pair) is stored whole with its table entry's
    // spare bytes, which the next one overwrites; the last goes alone, so
    // that nothing is stored past the row.
    if (w.bitCount == 8) {
        uint32_t x = 0;
        // For a width of 3, the moves fill bytes 0 to 3 and 3 to 6, then the last pixel fills
        // exactly 6 to 8. A width of 1 skips the loop.
        for (; x + 1 < w.width; ++x) std::memcpy(out + 3 * x, w.rgba + 4 * source[x], 4);
        if (x < w.width) std::memcpy(out + 3 * x, w.rgb + 3 * source[x], 3);
        return;
    }
    if (w.bitCount == 4) {  // two pixels a byte, the high half first
        const uint32_t pairs = w.width / 2;
        uint32_t k = 0;
        // For a width of 5 there are 2 pairs: the first move fills bytes 0 to 7, the second
        // exactly 6 to 11, and the odd pixel, the high half of source byte 2, fills 12 to 14.
        for (; k + 1 < pairs; ++k) std::memcpy(out + 6 * k, w.pairRgb + 8 * source[k], 8);
        if (k < pairs) std::memcpy(out + 6 * k, w.pairRgb + 8 * source[k], 6);
        if (w.width % 2 != 0) std::memcpy(out + 6 * pairs, w.rgb + 3 * (source[pairs] >> 4), 3);
        return;
    }
    for (uint32_t x = 0; x < w.width; ++x) {
        std::memcpy(out + 3 * x, w.rgb + 3 * index_at(source, w.bitCount, x), 3);
    }
}

const char *type_name(PnmType type) {
    return type == PnmType::Pbm ? "PBM" : type == PnmType::Pgm ? "PGM" : "PPM";
}

}  // namespace

PnmType pnm_natural_type(const DibImage &dib) {
    switch (palette_kind(dib)) {
        case PaletteKind::BlackAndWhite:
            return PnmType::Pbm;
        case PaletteKind::Grey:
            return PnmType::Pgm;
        default:
            return PnmType::Ppm;
    }
}

bool pnm_begin(PnmWriter *writer, OutputFile *output, const DibImage &dib, PnmType type,
               std::string *error) {
    // Clearing first leaves `rows` null, so pnm_release can follow any failure below. It also
    // leaves table entries past the palette's end not black.
    std::memset(writer, 0, sizeof *writer);
    PnmType natural = pnm_natural_type(dib);
    // Natural is resolved before anything else reads the type: type_name and the switch in
    // pnm_write_band would take it for PPM.
    if (type == PnmType::Natural) {
        type = natural;
    }
    // A page may go to a wider type but not a narrower one: black and white fits all three, grey
    // fits PGM and PPM, colour only PPM.
    bool fits = type == PnmType::Ppm || type == natural ||
                (type == PnmType::Pgm && natural == PnmType::Pbm);
    if (!fits) {
        *error = std::string("the page's colours do not fit ") + type_name(type) + " (it is " +
                 type_name(natural) + "); name it .pnm or .ppm";
        return false;
    }
    writer->output = output;
    writer->type = type;
    writer->bitCount = dib.bitCount;
    writer->width = static_cast<uint32_t>(dib.width);
    writer->stride = dib.stride;
    Palette palette = palette_of(dib);
    std::memcpy(writer->grey, palette.grey, sizeof writer->grey);
    std::memcpy(writer->rgb, palette.rgb, sizeof writer->rgb);
    std::memcpy(writer->rgba, palette.rgba, sizeof writer->rgba);
    // Byte 0xA3 gets entry 10's colour at offset 8 * 0xA3 and entry 3's three bytes later. The
    // last two bytes of each 8 are the spare ones that convert_ppm overwrites or leaves out.
    for (uint32_t pair = 0; pair < 256; ++pair) {
        std::memcpy(writer->pairRgb + 8 * pair, palette.rgb + 3 * (pair >> 4), 3);
        std::memcpy(writer->pairRgb + 8 * pair + 3, palette.rgb + 3 * (pair & 0x0F), 3);
    }
    // Only a grey level of exactly 0 counts as black.
    for (uint32_t i = 0; i < palette.count; ++i) writer->black[i] = palette.grey[i] == 0;
    uint64_t width = writer->width;
    // Worked out in 64 bits, so that 3 * width cannot wrap. A width of 10 gives 2, 10 or 30 bytes.
    writer->rowBytes = static_cast<size_t>(type == PnmType::Pbm   ? (width + 7) / 8
                                           : type == PnmType::Pgm ? width
                                                                  : 3 * width);
    // Rows of 24000 bytes go 43 to a write; a row of 1 MiB or more goes alone. The division relies
    // on a width of at least 1.
    size_t rowsPerWrite = writer->rowBytes < kWriteBytes ? kWriteBytes / writer->rowBytes : 1;
    // A short page needs no buffer larger than itself; the floor of 1 keeps the allocation from
    // being empty when the height is 0.
    if (rowsPerWrite > static_cast<size_t>(dib.height)) {
        rowsPerWrite = static_cast<size_t>(dib.height > 0 ? dib.height : 1);
    }
    writer->rowsPerWrite = static_cast<uint32_t>(rowsPerWrite);
    writer->rows = static_cast<uint8_t *>(std::malloc(rowsPerWrite * writer->rowBytes));
    if (writer->rows == nullptr) {
        *error = "out of memory for a row";
        return false;
    }
    char head[64];
    // A 640 x 480 PPM gets "P6", "640 480" and "255" on three lines, 15 bytes. PBM has no maxval
    // line, so its bits follow the size directly.
    int length = std::snprintf(head, sizeof head, "P%c\n%d %d\n%s",
                               type == PnmType::Pbm   ? '4'
                               : type == PnmType::Pgm ? '5'
                                                      : '6',
                               dib.width, dib.height, type == PnmType::Pbm ? "" : "255\n");
    // The whole file's size, head and rows: 15 + 1920 * 480 = 921615 bytes for that PPM.
    output_reserve(output, static_cast<uint64_t>(length) + static_cast<uint64_t>(writer->rowBytes) *
                                                               static_cast<uint32_t>(dib.height));
    if (!output_append(output, head, static_cast<size_t>(length))) {
        *error = "cannot write: " + system_error_text(output->errorNumber);
        return false;
    }
    return true;
}

bool pnm_write_band(PnmWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    uint32_t gathered = 0;
    // The last row in memory is the topmost, so counting down gives PNM's top-to-bottom order.
    for (uint32_t k = rows; k-- > 0;) {
        const uint8_t *source = band + k * writer->stride;
        uint8_t *out = writer->rows + gathered * writer->rowBytes;
        switch (writer->type) {
            case PnmType::Pbm:
                convert_pbm(*writer, source, out);
                break;
            case PnmType::Pgm:
                convert_pgm(*writer, source, out);
                break;
            default:
                convert_ppm(*writer, source, out);
                break;
        }
        // Writes when the buffer is full or the band is done, so no row waits for the next call
        // and `band` is not needed after the return. With 43 rows a write, a band of 100 goes out
        // as 43, 43 and 14.
        if (++gathered < writer->rowsPerWrite && k > 0) {
            continue;
        }
        if (!output_append(writer->output, writer->rows, gathered * writer->rowBytes)) {
            *error = "cannot write: " + system_error_text(writer->output->errorNumber);
            return false;
        }
        gathered = 0;
    }
    return true;
}

void pnm_release(PnmWriter *writer) {
    std::free(writer->rows);
    // Nulling the pointer makes a second release harmless. The output file is left to its owner.
    writer->rows = nullptr;
}
