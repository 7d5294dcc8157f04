// PNM output (netpbm's binary PBM, PGM and PPM, maxval 255), written in
// order from the top row, so it streams to pipes. A page goes out as the
// type asked for when its colours fit it; its natural type is PBM for a
// black-and-white colour table, PGM for a grey one and PPM otherwise.
#ifndef PCXCONV_PNM_WRITER_H
#define PCXCONV_PNM_WRITER_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "output_file.h"

enum class PnmType { Natural, Pbm, Pgm, Ppm };

struct PnmWriter {
    OutputFile *output;
    PnmType type;
    uint16_t bitCount;
    uint32_t width;
    uint64_t stride;
    uint8_t *rows;  // output rows gathered for one write
    size_t rowBytes;
    uint32_t rowsPerWrite;
    uint8_t black[256];  // PBM: the index is black
    uint8_t grey[256];   // PGM: the index's grey level
    uint8_t rgb[256 * 3];
    uint8_t rgba[256 * 4];     // PPM of 8 bits: a pixel stored in one 4-byte move
    uint8_t pairRgb[256 * 8];  // PPM of 4 bits: a byte's two pixels in one 8-byte move
};

// The type a page's colour table calls for.
PnmType pnm_natural_type(const DibImage &dib);

bool pnm_begin(PnmWriter *writer, OutputFile *output, const DibImage &dib, PnmType type,
               std::string *error);
// `band` holds `rows` rows bottom-up; they are written from its last row up.
bool pnm_write_band(PnmWriter *writer, uint32_t rows, const uint8_t *band, std::string *error);
void pnm_release(PnmWriter *writer);

#endif
