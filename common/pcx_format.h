// Facts of the PCX and DCX file formats: identifiers, sizes, where each
// header field stands, and the little-endian reads and writes. The filter, the tools,
// the tests' page builder and the benchmarks take them from here. Plain
// constants and inline functions only, with no dependence on the filter.
#ifndef TSFL_PCX_FORMAT_H
#define TSFL_PCX_FORMAT_H

#include <cstdint>
#include <cstring>

// ---- PCX pages ----
constexpr uint8_t kPcxManufacturer = 10;  // the first byte of every header
constexpr uint8_t kPcxEncodingRle = 1;    // the Encoding byte of run-length pixel data
constexpr uint32_t kPcxHeaderSize = 128;
// A byte with both top bits set (kPcxRunMarker and up) starts a two-byte
// packet: its low six bits count the copies of the byte after it.
constexpr uint8_t kPcxRunMarker = 0xC0;
constexpr uint32_t kPcxMaxRun = 63;  // the count a two-byte packet can carry

// Where each header field stands (little-endian, signed 16-bit bounds).
namespace pcx_field {
constexpr uint32_t kManufacturer = 0;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kEncoding = 2;
constexpr uint32_t kBitsPerPixel = 3;
constexpr uint32_t kXmin = 4;
constexpr uint32_t kYmin = 6;
constexpr uint32_t kXmax = 8;
constexpr uint32_t kYmax = 10;
constexpr uint32_t kHDpi = 12;
constexpr uint32_t kVDpi = 14;
constexpr uint32_t kColormap = 16;  // 16 triples red, green, blue
constexpr uint32_t kColormapSize = 48;
constexpr uint32_t kReserved = 64;
constexpr uint32_t kPlanes = 65;
constexpr uint32_t kBytesPerLine = 66;
constexpr uint32_t kPaletteInfo = 68;
constexpr uint32_t kHScreenSize = 70;
constexpr uint32_t kVScreenSize = 72;
constexpr uint32_t kFiller = 74;
constexpr uint32_t kFillerSize = 54;
}  // namespace pcx_field

// The 256-colour trailer after an 8-bit page's pixel data: a marker byte
// and 256 triples red, green, blue.
constexpr uint8_t kTrailerMarker = 12;
constexpr uint32_t kTrailerColoursSize = 768;
constexpr uint32_t kTrailerSize = 1 + kTrailerColoursSize;  // 769

// ---- DCX containers ----
constexpr uint32_t kDcxIdentifier = 987654321u;  // bytes B1 68 DE 3A
constexpr int32_t kDcxMaxPages = 1024;
// The identifier and a page offset per page, counted from the container's
// start; a 0 entry ends the list.
constexpr uint32_t kDcxDirectorySize = 4 + 4 * static_cast<uint32_t>(kDcxMaxPages);  // 4100

// ---- little-endian reads and writes ----
inline uint16_t read_le16(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline int16_t read_le16_signed(const uint8_t *bytes) {
    return static_cast<int16_t>(read_le16(bytes));
}
inline uint32_t read_le32(const uint8_t *bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}
inline void write_le16(uint8_t *bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}
inline void write_le32(uint8_t *bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- the header as a record ----

#pragma pack(push, 1)
// The 128-byte PCX header, field by field in file order (the record's
// layout is the file's, so that its size is the header's).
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
    uint8_t colormap[pcx_field::kColormapSize];
    uint8_t reserved;
    uint8_t nPlanes;
    int16_t bytesPerLine;
    int16_t paletteInfo;
    int16_t hScreenSize;
    int16_t vScreenSize;
    uint8_t filler[pcx_field::kFillerSize];
};
#pragma pack(pop)
static_assert(sizeof(PCXHEADER) == kPcxHeaderSize, "PCX header is 128 bytes");

// The header's fields from its 128 bytes, each read little-endian whatever
// the machine's byte order.
inline PCXHEADER pcx_header_from_bytes(const uint8_t *bytes) {
    using namespace pcx_field;
    PCXHEADER header;
    header.manufacturer = bytes[kManufacturer];
    header.version = bytes[kVersion];
    header.encoding = bytes[kEncoding];
    header.bitsPerPixel = bytes[kBitsPerPixel];
    header.xmin = read_le16_signed(bytes + kXmin);
    header.ymin = read_le16_signed(bytes + kYmin);
    header.xmax = read_le16_signed(bytes + kXmax);
    header.ymax = read_le16_signed(bytes + kYmax);
    header.hDpi = read_le16_signed(bytes + kHDpi);
    header.vDpi = read_le16_signed(bytes + kVDpi);
    std::memcpy(header.colormap, bytes + kColormap, kColormapSize);
    header.reserved = bytes[kReserved];
    header.nPlanes = bytes[kPlanes];
    header.bytesPerLine = read_le16_signed(bytes + kBytesPerLine);
    header.paletteInfo = read_le16_signed(bytes + kPaletteInfo);
    header.hScreenSize = read_le16_signed(bytes + kHScreenSize);
    header.vScreenSize = read_le16_signed(bytes + kVScreenSize);
    std::memcpy(header.filler, bytes + kFiller, kFillerSize);
    return header;
}

// Width and height from the signed bounds, and the decoded scan line's
// length BytesPerLine x NPlanes, all in signed 32-bit arithmetic: a header
// may describe no image (reversed bounds, a negative line length).
inline int32_t pcx_width(const PCXHEADER &header) {
    return int32_t{header.xmax} - int32_t{header.xmin} + 1;
}
inline int32_t pcx_height(const PCXHEADER &header) {
    return int32_t{header.ymax} - int32_t{header.ymin} + 1;
}
inline int32_t line_length(const PCXHEADER &header) {
    return int32_t{header.bytesPerLine} * int32_t{header.nPlanes};
}
inline int32_t pixel_depth(const PCXHEADER &header) {
    return int32_t{header.bitsPerPixel} * int32_t{header.nPlanes};
}

#endif
