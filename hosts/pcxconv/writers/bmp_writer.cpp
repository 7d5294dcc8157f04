// BMP output: the headers and colour table, then each band in its place (bmp_writer.h).
#include "bmp_writer.h"

#include <cstring>

namespace {

constexpr uint32_t kFileHeaderBytes = 14;

}  // namespace

bool bmp_begin(BmpWriter *writer, OutputFile *output, const DibImage &dib, std::string *error) {
    uint32_t tableBytes = 4u * dib.colourCount;
    uint64_t pixelStart = kFileHeaderBytes + kInfoHeaderBytes + tableBytes;
    uint64_t imageBytes = dib.stride * static_cast<uint64_t>(dib.height);
    uint64_t fileBytes = pixelStart + imageBytes;
    if (fileBytes > 0xFFFFFFFFu) {
        *error = "the page is too large for a BMP file (" + std::to_string(fileBytes) +
                 " bytes); write a PNG instead";
        return false;
    }

    uint8_t head[kFileHeaderBytes + kInfoHeaderBytes + 256 * 4] = {};
    head[0] = 'B';
    head[1] = 'M';
    write_le32(head + 2, static_cast<uint32_t>(fileBytes));
    write_le32(head + 10, static_cast<uint32_t>(pixelStart));
    uint8_t *info = head + kFileHeaderBytes;
    std::memcpy(info, dib.infoHeader, kInfoHeaderBytes);
    write_le32(info + 20, static_cast<uint32_t>(imageBytes));  // biSizeImage, as written here
    std::memcpy(info + kInfoHeaderBytes, dib.colourTable, tableBytes);

    writer->output = output;
    writer->pixelStart = pixelStart;
    writer->stride = dib.stride;
    writer->height = static_cast<uint32_t>(dib.height);
    output_reserve(output, fileBytes);
    return output_write_at(output, 0, head, static_cast<size_t>(pixelStart));
}

bool bmp_write_band(BmpWriter *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band) {
    // The band's bottom row, image row firstRow + rows - 1, is file row
    // height - firstRow - rows counted from the bottom.
    uint64_t fileRow = writer->height - firstRow - rows;
    uint64_t position = writer->pixelStart + fileRow * writer->stride;
    return output_write_at(writer->output, position, band,
                           static_cast<size_t>(rows * writer->stride));
}
