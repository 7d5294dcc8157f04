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
#include "pdf_writer.h"
#include "pnm_writer.h"
#include "png_writer.h"
#include "tiff_writer.h"
#include "resource_failure.h"  // the jobs and writers fail with it

enum class OutputFormat { Bmp, Png, Pnm, Ppm, Pgm, Pbm, Tiff, Pdf };

struct WriterSettings {
    int pngLevel;
    // The most threads a writer compresses one file on (PNG's chunks,
    // TIFF's pages); 0: one per core.
    int threads;
    TiffCompression tiffCompression;
    bool pdfArchival;  // --pdfa: PDFs written as PDF/A-2b
};

// What a writer is told of a page besides its DIB: for a file of several
// pages (TIFF) where it stands, and the header's resolution.
struct PageInfo {
    int32_t index;  // 0-based, among the pages written into this file
    int32_t count;  // pages written into this file
    int16_t hDpi, vDpi;
};

struct Writer {
    OutputFormat format;
    BmpWriter bmp;
    PngWriter png;
    PnmWriter pnm;
    TiffWriter tiff;
    PdfWriter pdf;
    OutputFile *output;  // from writer_begin until writer_release
    // A job that ends by an exception (memory or a thread it could not get,
    // outside the writer) never releases its writer: the writer then stops
    // its threads and abandons the file, so that no temporary file is left.
    ~Writer();
};

// The format of a -f word (in any case) or a name's extension (".png");
// false if none.
bool format_from_word(const std::string &word, OutputFormat *format);
// The words -f takes, for messages: "bmp, png, ..."
std::string format_words();
// The name a message gives the format: "PNG", "TIFF".
std::string format_title(OutputFormat format);
// Two formats a name and -f may give together: the same, or PNM's
// natural type beside one of its types (the type wins).
bool formats_agree(OutputFormat a, OutputFormat b, OutputFormat *chosen);
// A --tiff-compression word (g4, g3, lzw, deflate, none); false if none.
bool parse_tiff_compression(const std::string &word, TiffCompression *compression);
// One file holds every page (TIFF): a job is an input, not a page.
bool format_multi_page(OutputFormat format);
bool format_from_extension(const std::string &extension, OutputFormat *format);
const char *format_extension(OutputFormat format);
// The writer places data by position, so a stream needs a spool.
bool format_random_access(OutputFormat format);

// Begins the file with its first page.
bool writer_begin(Writer *writer, OutputFormat format, OutputFile *output, const DibImage &dib,
                  const PageInfo &page, const WriterSettings &settings, std::string *error);
// Begins the next page of a file of several pages, after the last band of
// the one before.
bool writer_next_page(Writer *writer, const DibImage &dib, const PageInfo &page,
                      std::string *error);
bool writer_band(Writer *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band,
                 std::string *error);
// Whether the writer can write a page of several again from its file, for
// a page that repeats an earlier one (TIFF through libtiff).
bool writer_repeats_pages(const Writer &writer);
// The page at `page.index` as a copy of the one at `earlier`, in place of
// writer_next_page and its bands; the bytes converting it again would give.
bool writer_repeat_page(Writer *writer, int32_t earlier, const PageInfo &page, std::string *error);
bool writer_finish(Writer *writer, std::string *error);
void writer_release(Writer *writer);

#endif
