// TIFF output: every page of a run's input in one file, one directory per
// page, as the DIB is: 1-bit black and white (CCITT Group 4), 4- and 8-bit
// palette and 24-bit RGB (Deflate), with the header's resolution. Natively
// through libtiff (tiff_writer.cpp), in the Windows build through the
// system's WIC TIFF encoder (tiff_writer_wic.cpp); both behind this
// interface. Rows arrive in bands as the filter delivers them: bands from
// the top, bottom-up within a band.
//
// libtiff's writer gathers each page of a file of several pages whole and
// hands it to a few encoder threads (the writers' ordered pool), each
// encoding a page's strips into a scratch file in memory; the pages' strips
// and directories go into the file in page order, a few pages at most in
// flight. On one thread, and for a
// page too large to hold, rows stream into the file as they come. The file
// is the same byte for byte either way. A page that repeats one already in
// the file (two directory entries naming one page) is that page's strips
// copied from the file under a directory of its own, a strip's worth of
// memory at a time: encoded once, as converting it again would encode it.
#ifndef PCXCONV_TIFF_WRITER_H
#define PCXCONV_TIFF_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "dib.h"
#include "output_file.h"

struct PageInfo;

// --tiff-compression: G4 (the default) and G3 code the 1-bit black-and-white
// pages, the others Deflate; LZW, Deflate and None apply to every page.
enum class TiffCompression { G4, G3, Lzw, Deflate, None };
struct TiffState;

struct TiffWriter {
    TiffState *state;
};

// `threads` is the most encoding threads to use, 0 for one per core (the
// WIC encoder takes the pages on the caller's thread whatever it is).
bool tiff_begin(TiffWriter *writer, OutputFile *output, int threads, TiffCompression compression,
                std::string *error);
// Begins a page; the page before it must have had all its rows.
bool tiff_begin_page(TiffWriter *writer, const DibImage &dib, const PageInfo &page,
                     std::string *error);
// Writes page `page` as a copy of the page this file holds at index
// `earlier` (PageInfo::index), with that page's resolution; in place of
// tiff_begin_page and its rows. Not in the Windows build (whose system
// encoder takes only pixels): writer_repeats_pages says where it is.
bool tiff_repeat_page(TiffWriter *writer, int32_t earlier, const PageInfo &page,
                      std::string *error);
// `band` holds `rows` rows bottom-up, `dib.stride` bytes apart.
bool tiff_write_band(TiffWriter *writer, uint32_t rows, const uint8_t *band, std::string *error);
// Completes the last page and the file.
bool tiff_finish(TiffWriter *writer, std::string *error);
// Frees everything; safe after tiff_finish, after a failure, and twice.
void tiff_release(TiffWriter *writer);

#if !defined(_WIN32)
// A 1-bit page's rows (white-is-zero, top down, packed) coded as one CCITT
// Group 4 strip by the same encoder as a TIFF page's: the PDF writer's pages.
bool tiff_encode_g4(uint32_t width, uint32_t height, std::vector<uint8_t> rows,
                    std::vector<uint8_t> *coded);
#endif

#endif
