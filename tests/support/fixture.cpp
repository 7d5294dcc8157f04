/*
 * fixture.cpp - PCX page and DCX container builder.
 */
#include "fixture.h"

#include <algorithm>
#include <cassert>

namespace testhost {

namespace {

// The cast keeps the two's complement bits, so a negative field is stored as it is: -10 becomes F6
// FF. No bounds check is made: `at` and `at + 1` must lie inside `out`.
void put16(Bytes &out, size_t at, int16_t value) {
    write_le16(out.data() + at, static_cast<uint16_t>(value));
}

// Negative sides count as 0. Cast directly to size_t they would become huge, and the callers' size
// asserts would fail on a page that needs no pixels.
size_t pixel_count(int32_t width, int32_t height) {
    return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
}

}  // namespace

// Values are copied without checking them against each other, so a test can change a field after
// header_for and get a contradictory header. Bytes that no field covers stay 0.
Bytes header_bytes(const PcxHeaderFields &fields) {
    using namespace pcx_field;
    Bytes out(kPcxHeaderSize, 0);
    out[kManufacturer] = fields.manufacturer;
    out[kVersion] = fields.version;
    out[kEncoding] = fields.encoding;
    out[kBitsPerPixel] = fields.bitsPerPixel;
    put16(out, kXmin, fields.xmin);
    put16(out, kYmin, fields.ymin);
    put16(out, kXmax, fields.xmax);
    put16(out, kYmax, fields.ymax);
    put16(out, kHDpi, fields.hDpi);
    put16(out, kVDpi, fields.vDpi);
    std::copy(fields.colormap.begin(), fields.colormap.end(), out.begin() + kColormap);
    out[kReserved] = fields.reserved;
    out[kPlanes] = fields.nPlanes;
    put16(out, kBytesPerLine, fields.bytesPerLine);
    put16(out, kPaletteInfo, fields.paletteInfo);
    put16(out, kHScreenSize, fields.hScreenSize);
    put16(out, kVScreenSize, fields.vScreenSize);
    std::copy(fields.filler.begin(), fields.filler.end(), out.begin() + kFiller);
    return out;
}

int16_t even_bytes_per_line(int32_t width, uint8_t bitsPerPixel) {
    const int64_t bits = static_cast<int64_t>(std::max(width, 0)) * bitsPerPixel;
    // Rounds up twice, first to whole bytes and then to an even count: 20 pixels of 1 bit are 20
    // bits, 3 bytes, and so 4. The result must fit int16_t, which limits a row to 32766 bytes.
    const int64_t bytes = (bits + 7) / 8;
    return static_cast<int16_t>((bytes + 1) & ~int64_t{1});
}

PcxHeaderFields header_for(int32_t width, int32_t height, uint8_t bitsPerPixel, uint8_t nPlanes) {
    PcxHeaderFields fields;
    fields.bitsPerPixel = bitsPerPixel;
    fields.nPlanes = nPlanes;
    // The bounds are inclusive, hence the minus one: a width of 20 gives xmax 19, and a width of 0
    // gives -1.
    fields.xmax = static_cast<int16_t>(width - 1);
    fields.ymax = static_cast<int16_t>(height - 1);
    fields.bytesPerLine = even_bytes_per_line(width, bitsPerPixel);
    return fields;
}

Bytes encode_line(const Bytes &line) {
    Bytes out;
    // Only an estimate to save reallocations. A line of lone bytes at or above the marker doubles
    // in size, and the vector then grows by itself.
    out.reserve(line.size() + line.size() / 4 + 2);
    size_t i = 0;
    while (i < line.size()) {
        const uint8_t value = line[i];
        // A run stops at kPcxMaxRun because its length shares a byte with the marker bits. Longer
        // runs continue in the next packet: 64 bytes of 7 become FF 07 and then a lone 07.
        size_t run = 1;
        while (i + run < line.size() && run < kPcxMaxRun && line[i + run] == value) ++run;
        // A lone byte at or above the marker would be read back as a run length, so it needs the
        // two-byte form: C0 is written as C1 C0.
        if (run == 1 && value < kPcxRunMarker) {
            out.push_back(value);
        } else {
            out.push_back(static_cast<uint8_t>(kPcxRunMarker | run));
            out.push_back(value);
        }
        i += run;
    }
    return out;
}

Bytes join_planes(const std::vector<Bytes> &planes) {
    Bytes line;
    for (const Bytes &plane : planes) line.insert(line.end(), plane.begin(), plane.end());
    return line;
}

// The planes are joined before encoding, so one run may cross from a plane into the next. Encoding
// each plane by itself would give different packets.
Bytes encode_planes(const std::vector<Bytes> &planes) { return encode_line(join_planes(planes)); }

void add_line(PcxPage &page, const Bytes &decodedLine) {
    add_packets(page, encode_line(decodedLine));
}

void add_packets(PcxPage &page, const Bytes &packets) {
    page.pixelData.insert(page.pixelData.end(), packets.begin(), packets.end());
}

// The palette alone decides whether a trailer is written. trailerMarker goes out unchecked, so a
// test can set a wrong one.
Bytes page_bytes(const PcxPage &page) {
    Bytes out = header_bytes(page.header);
    out.insert(out.end(), page.pixelData.begin(), page.pixelData.end());
    if (page.palette) {
        out.push_back(page.trailerMarker);
        out.insert(out.end(), page.palette->begin(), page.palette->end());
    }
    return out;
}

PcxPage page_bit_planes(int32_t width, int32_t height, uint8_t nPlanes, const Bytes &pixels,
                        const Colormap &colormap) {
    assert(pixels.size() >= pixel_count(width, height));
    PcxPage page;
    page.header = header_for(width, height, 1, nPlanes);
    page.header.colormap = colormap;
    const auto bpl = static_cast<size_t>(page.header.bytesPerLine);
    for (int32_t y = 0; y < height; ++y) {
        // The planes start at zero for each row, because the loop below only sets bits; this also
        // keeps the padding at 0.
        std::vector<Bytes> planes(nPlanes, Bytes(bpl, 0));
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t index = pixels[static_cast<size_t>(y * width + x)];
            // Bits of the index at nPlanes and above are dropped without an error.
            for (size_t p = 0; p < nPlanes; ++p) {
                if ((index >> p) & 1) {
                    // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
                    planes[p][static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
                }
            }
        }
        add_packets(page, encode_planes(planes));
    }
    return page;
}

PcxPage page_8bit(int32_t width, int32_t height, const Bytes &pixels, const Palette &palette) {
    assert(pixels.size() >= pixel_count(width, height));
    PcxPage page;
    page.header = header_for(width, height, 8, 1);
    const auto bpl = static_cast<size_t>(page.header.bytesPerLine);
    for (int32_t y = 0; y < height; ++y) {
        // The line is bpl bytes long, not width: 3 pixels fill 3 of 4 bytes and the last stays 0.
        Bytes line(bpl, 0);
        const auto row = pixels.begin() + static_cast<ptrdiff_t>(y) * width;
        std::copy(row, row + width, line.begin());
        add_line(page, line);
    }
    page.palette = palette;
    return page;
}

namespace {

// `channels` 8-bit planes from pixels of `channels` bytes each.
PcxPage page_byte_planes(int32_t width, int32_t height, uint8_t channels, const Bytes &pixels) {
    assert(pixels.size() >= channels * pixel_count(width, height));
    PcxPage page;
    page.header = header_for(width, height, 8, channels);
    const auto bpl = static_cast<size_t>(page.header.bytesPerLine);
    for (int32_t y = 0; y < height; ++y) {
        std::vector<Bytes> planes(channels, Bytes(bpl, 0));
        for (int32_t x = 0; x < width; ++x) {
            // Pixels are interleaved in the input and separate in the page: with 3 channels, pixel
            // 1 of the top row is bytes 3 to 5, which go to byte 1 of planes 0, 1 and 2.
            const size_t at = channels * static_cast<size_t>(y * width + x);
            for (size_t p = 0; p < channels; ++p)
                planes[p][static_cast<size_t>(x)] = pixels[at + p];
        }
        add_packets(page, encode_planes(planes));
    }
    return page;
}

}  // namespace

PcxPage page_24bit(int32_t width, int32_t height, const Bytes &rgb) {
    return page_byte_planes(width, height, 3, rgb);
}

PcxPage page_rgba(int32_t width, int32_t height, const Bytes &rgba) {
    return page_byte_planes(width, height, 4, rgba);
}

PcxPage page_2bit(int32_t width, int32_t height, const Bytes &pixels, const Colormap &colormap) {
    assert(pixels.size() >= pixel_count(width, height));
    PcxPage page;
    page.header = header_for(width, height, 2, 1);
    page.header.colormap = colormap;
    const auto bpl = static_cast<size_t>(page.header.bytesPerLine);
    for (int32_t y = 0; y < height; ++y) {
        Bytes line(bpl, 0);
        for (int32_t x = 0; x < width; ++x) {
            // The mask keeps a larger index from spilling into the bits of the pixels to its left.
            const uint8_t index = pixels[static_cast<size_t>(y * width + x)] & 3;
            // Four pixels share a byte, the first in bits 7 and 6: x = 5 goes to byte 1, shifted
            // left by 4.
            line[static_cast<size_t>(x / 4)] |= static_cast<uint8_t>(index << (6 - 2 * (x % 4)));
        }
        add_line(page, line);
    }
    return page;
}

Bytes dcx_directory(const std::vector<uint32_t> &entries) {
    assert(entries.size() <= kDcxEntries);
    Bytes out(kDcxDirectorySize, 0);
    write_le32(out.data(), kDcxIdentifier);
    // The second bound holds where asserts are compiled out: entries beyond the directory are then
    // ignored, not written past its end.
    for (size_t i = 0; i < entries.size() && i < kDcxEntries; ++i)
        write_le32(out.data() + 4 + 4 * i, entries[i]);
    return out;
}

Bytes build_dcx(const std::vector<Bytes> &pages) {
    std::vector<uint32_t> entries;
    // Offsets count from the identifier, so the first page is at 4100. Pages of 200 and 300 bytes
    // get the entries 4100 and 4300.
    uint32_t at = kDcxDirectorySize;
    for (const Bytes &page : pages) {
        entries.push_back(at);
        at += static_cast<uint32_t>(page.size());
    }
    Bytes out = dcx_directory(entries);
    for (const Bytes &page : pages) out.insert(out.end(), page.begin(), page.end());
    return out;
}

void place(Bytes &stream, uint32_t offset, const Bytes &bytes, uint8_t fill) {
    const size_t end = static_cast<size_t>(offset) + bytes.size();
    // The stream is never shortened, and `fill` reaches only newly added bytes. Bytes already in
    // the range are overwritten by the copy below.
    if (stream.size() < end) stream.resize(end, fill);
    std::copy(bytes.begin(), bytes.end(), stream.begin() + offset);
}

// Directory entries inside `bytes` are not adjusted: they still count from the start of the DCX
// data, now at n.
Bytes prefix(const Bytes &bytes, uint32_t n, uint8_t fill) {
    Bytes out(n, fill);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

}  // namespace testhost
