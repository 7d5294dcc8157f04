// PDF output: every page of a run's input in one document, a page per image
// at the size its resolution gives on paper (72 dpi when it has none), each
// image lossless: 1-bit black and white as CCITT Group 4 (the TIFF writer's
// encoder, tiff_encode_g4), grey ramps as /DeviceGray, other palettes as
// /Indexed and 24-bit pages as /DeviceRGB, all three with Flate (PNG
// predictors for 24-bit and 8-bit grey rows, whose neighbours predict them).
// The document's structure is written by qpdf (libqpdf), with its info
// dictionary and XMP metadata: the title from the output's name, the
// creation date (SOURCE_DATE_EPOCH when set, as reproducible builds set it),
// the producer.
//
// Pages are gathered whole as they arrive and encoded on the writers'
// ordered pool, a few in flight; each encoded image goes at once to a spool
// (an unnamed temporary file), so memory stays a few pages whatever the
// page count, and qpdf reads the images back from it as it writes the
// document. A page that repeats an earlier one shows that page's image.
// Native builds only: the Windows build has no PDF library and refuses PDF.
//
// With --pdfa the document is PDF/A-2b as far as its structure goes: the
// identification in its XMP, an sRGB output intent whose profile is read
// from the installed icc-profiles-free package (kSrgbProfilePath), and the
// info dictionary's dates and names the XMP's own.
#ifndef PCXCONV_PDF_WRITER_H
#define PCXCONV_PDF_WRITER_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "output_file.h"

struct PageInfo;
struct PdfState;

// The sRGB profile a PDF/A document's output intent embeds.
constexpr const char *kSrgbProfilePath = "/usr/share/color/icc/sRGB.icc";

struct PdfWriter {
    PdfState *state;
};

// `threads` is the most encoding threads, 0 for one per core; `level` is
// zlib's for the Flate images.
// `archival`: the document is PDF/A-2b (--pdfa).
bool pdf_begin(PdfWriter *writer, OutputFile *output, int threads, int level, bool archival,
               std::string *error);
// Begins a page; the page before it must have had all its rows.
bool pdf_begin_page(PdfWriter *writer, const DibImage &dib, const PageInfo &page,
                    std::string *error);
// Page `page` shows the image of the page at index `earlier`, in place of
// pdf_begin_page and its rows.
bool pdf_repeat_page(PdfWriter *writer, int32_t earlier, const PageInfo &page, std::string *error);
// `band` holds `rows` rows bottom-up, `dib.stride` bytes apart.
bool pdf_write_band(PdfWriter *writer, uint32_t rows, const uint8_t *band, std::string *error);
// Completes the last page and writes the document.
bool pdf_finish(PdfWriter *writer, std::string *error);
// Frees everything; safe after pdf_finish, after a failure, and twice.
void pdf_release(PdfWriter *writer);

#endif
