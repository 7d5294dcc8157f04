// The formats' names and the writers behind one interface, whose steps fail, instead of
// ending the process, when memory or a thread runs out (writer.h).
#include "writer.h"

#include <utility>

#include <new>
#include <stdexcept>
#include <system_error>

namespace {

// Maps format words to writers and runs one file through the writer chosen. writer_begin stores
// the format and the output in the Writer, and the later steps pick the member writer by that
// stored format, so it must come first. Bands follow, then for TIFF and PDF further pages, and
// writer_finish after the last band. A step that fails returns false with its reason in the
// caller's error string. The output pointer doubles as the mark of an unreleased writer:
// writer_release clears it, and the destructor acts only while it is set.
struct FormatName {
    OutputFormat format;
    const char *word;  // for -f, and the extension without its dot
};

// Order matters: format_extension takes the first entry of a format, so "tif" ahead of "tiff"
// makes TIFF's extension "tif", while both words are accepted as input. Words must be lower case,
// because format_from_word lowers its input before comparing.
constexpr FormatName kFormats[] = {
    {OutputFormat::Bmp, "bmp"},  {OutputFormat::Png, "png"},   {OutputFormat::Pnm, "pnm"},
    {OutputFormat::Ppm, "ppm"},  {OutputFormat::Pgm, "pgm"},   {OutputFormat::Pbm, "pbm"},
    {OutputFormat::Tiff, "tif"}, {OutputFormat::Tiff, "tiff"}, {OutputFormat::Pdf, "pdf"},
};

PnmType pnm_type(OutputFormat format) {
    switch (format) {
        case OutputFormat::Ppm:
            return PnmType::Ppm;
        case OutputFormat::Pgm:
            return PnmType::Pgm;
        case OutputFormat::Pbm:
            return PnmType::Pbm;
        // Callers check is_pnm first, so only Pnm itself gets here.
        default:
            return PnmType::Natural;
    }
}

bool is_pnm(OutputFormat format) {
    return format == OutputFormat::Pnm || format == OutputFormat::Ppm ||
           format == OutputFormat::Pgm || format == OutputFormat::Pbm;
}

// Uses the error number kept in the OutputFile, so the text can still be made after the failing
// call has returned.
std::string write_failure(const OutputFile &output) {
    return "cannot write: " + system_error_text(output.errorNumber);
}

// Runs one step of a writer: memory or a thread it cannot get fails the step
// with a message, as a failed write does, instead of ending the process.
template <typename Step>
bool guarded(std::string *error, Step step) {
    // Catches whatever derives from std::exception, which includes std::bad_alloc and the
    // std::system_error of a thread that cannot start. The one text replaces anything the step had
    // already put in the error string.
    try {
        return step();
    } catch (const std::exception &) {
        *error = resource_failure_text();
        return false;
    }
}

bool begin_format(Writer *writer, OutputFormat format, OutputFile *output, const DibImage &dib,
                  const PageInfo &page, const WriterSettings &settings, std::string *error) {
    if (format == OutputFormat::Tiff) {
        // The page is begun only if the file was. When the page fails, the file part stays begun
        // until writer_release.
        return tiff_begin(&writer->tiff, output, settings.threads, settings.tiffCompression,
                          error) &&
               tiff_begin_page(&writer->tiff, dib, page, error);
    }
    if (format == OutputFormat::Pdf) {
        return pdf_begin(&writer->pdf, output, settings.threads, settings.pngLevel,
                         settings.pdfArchival, error) &&
               pdf_begin_page(&writer->pdf, dib, page, error);
    }
    if (format == OutputFormat::Bmp) {
        if (!bmp_begin(&writer->bmp, output, dib, error)) {
            // bmp_begin may fail with a message of its own or with none, and none is taken as a
            // failed write. The caller's string must therefore be empty on entry, or old text
            // would stand in for the write error.
            if (error->empty()) {
                *error = write_failure(*output);
            }
            return false;
        }
        return true;
    }
    if (is_pnm(format)) {
        return pnm_begin(&writer->pnm, output, dib, pnm_type(format), error);
    }
    return png_begin(&writer->png, output, dib, settings.pngLevel, settings.threads, error);
}

// Only BMP is given firstRow; the other writers get just the row count, so their bands must arrive
// in order from the top.
bool band_of_format(Writer *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band,
                    std::string *error) {
    if (writer->format == OutputFormat::Tiff) {
        return tiff_write_band(&writer->tiff, rows, band, error);
    }
    if (writer->format == OutputFormat::Pdf) {
        return pdf_write_band(&writer->pdf, rows, band, error);
    }
    if (writer->format == OutputFormat::Bmp) {
        // bmp_write_band takes no error string, so the message is made here from the output's
        // error number.
        if (!bmp_write_band(&writer->bmp, firstRow, rows, band)) {
            *error = write_failure(*writer->bmp.output);
            return false;
        }
        return true;
    }
    if (is_pnm(writer->format)) {
        return pnm_write_band(&writer->pnm, rows, band, error);
    }
    return png_write_band(&writer->png, rows, band, error);
}

}  // namespace

bool format_from_word(const std::string &word, OutputFormat *format) {
    std::string lower = word;
    for (char &c : lower) {
        // Lowers ASCII letters by hand, so the result does not depend on the locale: "PnG" becomes
        // "png".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const FormatName &name : kFormats) {
        if (lower == name.word) {
            *format = name.format;
            return true;
        }
    }
    return false;
}

bool format_from_extension(const std::string &extension, OutputFormat *format) {
    // The size test comes first, so neither an empty name nor a lone "." reaches the lookup;
    // ".TIF" is looked up as "TIF" and gives Tiff.
    return extension.size() > 1 && extension[0] == '.' &&
           format_from_word(extension.substr(1), format);
}

const char *format_extension(OutputFormat format) {
    for (const FormatName &name : kFormats) {
        if (name.format == format) {
            return name.word;
        }
    }
    return "";
}

std::string format_words() {
    std::string words;
    for (const FormatName &name : kFormats) {
        // The separator is left out only while the list is still empty, giving "bmp, png, pnm" and
        // so on, with both "tif" and "tiff" listed.
        words += (words.empty() ? "" : ", ") + std::string(name.word);
    }
    return words;
}

std::string format_title(OutputFormat format) {
    // Taken apart from the rest because the table would give "TIF".
    if (format == OutputFormat::Tiff) return "TIFF";
    std::string title = format_extension(format);
    // Holds only for the letters a to z, so a table word with a digit would come out garbled.
    for (char &c : title) c = static_cast<char>(c - 'a' + 'A');
    return title;
}

bool formats_agree(OutputFormat a, OutputFormat b, OutputFormat *chosen) {
    // Works the same in either order: Ppm with Pnm gives Ppm. Ppm with Pgm, or Pnm with Png, do
    // not agree, and chosen is left as it was.
    if (a == b || (is_pnm(a) && b == OutputFormat::Pnm)) {
        *chosen = a;
        return true;
    }
    if (a == OutputFormat::Pnm && is_pnm(b)) {
        *chosen = b;
        return true;
    }
    return false;
}

bool parse_tiff_compression(const std::string &word, TiffCompression *compression) {
    const std::pair<const char *, TiffCompression> kWords[] = {
        {"g4", TiffCompression::G4},
        {"g3", TiffCompression::G3},
        {"lzw", TiffCompression::Lzw},
        {"deflate", TiffCompression::Deflate},
        {"none", TiffCompression::None}};
    for (const auto &known : kWords) {
        // Compared exactly, unlike the format words: "LZW" is not found.
        if (word == known.first) {
            *compression = known.second;
            return true;
        }
    }
    return false;
}

// Must name the same formats that writer_next_page accepts.
bool format_multi_page(OutputFormat format) {
    return format == OutputFormat::Tiff || format == OutputFormat::Pdf;
}

// BMP places rows by position; libtiff writes its directories last and
// seeks back to link them.
bool format_random_access(OutputFormat format) {
    return format == OutputFormat::Bmp || format == OutputFormat::Tiff;
}

bool writer_begin(Writer *writer, OutputFormat format, OutputFile *output, const DibImage &dib,
                  const PageInfo &page, const WriterSettings &settings, std::string *error) {
    // Both are set before anything can fail, so that a begin that stops halfway can still be
    // released by format and its output discarded by the destructor.
    writer->format = format;
    writer->output = output;
    return guarded(
        error, [&] { return begin_format(writer, format, output, dib, page, settings, error); });
}

bool writer_next_page(Writer *writer, const DibImage &dib, const PageInfo &page,
                      std::string *error) {
    if (writer->format == OutputFormat::Pdf) {
        return guarded(error, [&] { return pdf_begin_page(&writer->pdf, dib, page, error); });
    }
    if (writer->format != OutputFormat::Tiff) {
        *error = "the format holds one page";
        return false;
    }
    return guarded(error, [&] { return tiff_begin_page(&writer->tiff, dib, page, error); });
}

bool writer_band(Writer *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band,
                 std::string *error) {
    return guarded(error, [&] { return band_of_format(writer, firstRow, rows, band, error); });
}

bool writer_repeats_pages(const Writer &writer) {
    if (writer.format == OutputFormat::Pdf) return true;  // a page shows an earlier page's image
#if defined(_WIN32)
    (void)writer;
    return false;  // the system's TIFF encoder takes pixels, not a page's strips
#else
    return writer.format == OutputFormat::Tiff;
#endif
}

bool writer_repeat_page(Writer *writer, int32_t earlier, const PageInfo &page, std::string *error) {
    if (writer->format == OutputFormat::Pdf) {
        return guarded(error, [&] { return pdf_repeat_page(&writer->pdf, earlier, page, error); });
    }
#if defined(_WIN32)
    (void)writer;
    (void)earlier;
    (void)page;
    *error = "the format cannot repeat a page";
    return false;
#else
    // PDF has returned above, so only TIFF passes here.
    if (!writer_repeats_pages(*writer)) {
        *error = "the format cannot repeat a page";
        return false;
    }
    return guarded(error, [&] { return tiff_repeat_page(&writer->tiff, earlier, page, error); });
#endif
}

bool writer_finish(Writer *writer, std::string *error) {
    return guarded(error, [&] {
        if (writer->format == OutputFormat::Tiff) {
            return tiff_finish(&writer->tiff, error);
        }
        if (writer->format == OutputFormat::Pdf) {
            return pdf_finish(&writer->pdf, error);
        }
        if (writer->format == OutputFormat::Png) {
            return png_finish(&writer->png, error);
        }
        // BMP and PNM have no finishing step here; success does not say that anything was written
        // now.
        return true;
    });
}

void writer_release(Writer *writer) {
    if (writer->format == OutputFormat::Tiff) {
        tiff_release(&writer->tiff);
    }
    if (writer->format == OutputFormat::Pdf) {
        pdf_release(&writer->pdf);
    }
    if (is_pnm(writer->format)) {
        pnm_release(&writer->pnm);
    }
    if (writer->format == OutputFormat::Png) {
        png_release(&writer->png);
    }
    // Marks the writer as released, so the destructor leaves the file alone. The file is neither
    // closed nor discarded here; that stays with the caller.
    writer->output = nullptr;
}

Writer::~Writer() {
    // Read even if writer_begin never ran, so a Writer has to be created with a null output, for
    // instance by value-initialising it.
    if (output == nullptr) return;
    // Kept aside because writer_release clears the member. The writer is released before the file
    // is discarded, so that its threads no longer use the output.
    OutputFile *abandoned = output;
    writer_release(this);
    output_discard(abandoned);
}
