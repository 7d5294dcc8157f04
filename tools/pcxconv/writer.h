// The writers behind one small interface: begin with the DIB, take bands of
// rows as the filter delivers them (bottom-up within a band, bands from the
// top), finish, or release after a failure. BMP places each band by position
// (it stores rows bottom-up); PNG and PNM write in order and stream.
#ifndef PCXCONV_WRITER_H
#define PCXCONV_WRITER_H

#include <cstdint>
#include <string>

#include "bmp_writer.h"
#include "dib.h"
#include "output_file.h"
#include "pnm_writer.h"
#if defined(PCXCONV_HAVE_PNG)
#include "png_writer.h"
#endif

enum class OutputFormat { Bmp, Png, Pnm, Ppm, Pgm, Pbm };

struct WriterSettings {
    int pngLevel;
    int pngThreads;
};

struct Writer {
    OutputFormat format;
    BmpWriter bmp;
#if defined(PCXCONV_HAVE_PNG)
    PngWriter png;
#endif
    PnmWriter pnm;
};

bool format_available(OutputFormat format);
// The format of a -f word or a name's extension (".png"); false if none.
bool format_from_word(const std::string &word, OutputFormat *format);
bool format_from_extension(const std::string &extension, OutputFormat *format);
const char *format_extension(OutputFormat format);
// The writer places data by position, so a stream needs a spool.
bool format_random_access(OutputFormat format);

bool writer_begin(Writer *writer, OutputFormat format, OutputFile *output, const DibImage &dib,
                  const WriterSettings &settings, std::string *error);
bool writer_band(Writer *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band,
                 std::string *error);
bool writer_finish(Writer *writer, std::string *error);
void writer_release(Writer *writer);

#endif
