#include "writer.h"

namespace {

struct FormatName {
    OutputFormat format;
    const char *word;  // for -f, and the extension without its dot
};

constexpr FormatName kFormats[] = {
    {OutputFormat::Bmp, "bmp"}, {OutputFormat::Png, "png"}, {OutputFormat::Pnm, "pnm"},
    {OutputFormat::Ppm, "ppm"}, {OutputFormat::Pgm, "pgm"}, {OutputFormat::Pbm, "pbm"},
};

PnmType pnm_type(OutputFormat format) {
    switch (format) {
        case OutputFormat::Ppm:
            return PnmType::Ppm;
        case OutputFormat::Pgm:
            return PnmType::Pgm;
        case OutputFormat::Pbm:
            return PnmType::Pbm;
        default:
            return PnmType::Natural;
    }
}

bool is_pnm(OutputFormat format) {
    return format != OutputFormat::Bmp && format != OutputFormat::Png;
}

std::string write_failure(const OutputFile &output) {
    return "cannot write: " + system_error_text(output.errorNumber);
}

}  // namespace

bool format_available(OutputFormat format) {
#if defined(PCXCONV_HAVE_PNG)
    (void)format;
    return true;
#else
    return format != OutputFormat::Png;
#endif
}

bool format_from_word(const std::string &word, OutputFormat *format) {
    for (const FormatName &name : kFormats) {
        if (word == name.word) {
            *format = name.format;
            return true;
        }
    }
    return false;
}

bool format_from_extension(const std::string &extension, OutputFormat *format) {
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

bool format_random_access(OutputFormat format) { return format == OutputFormat::Bmp; }

bool writer_begin(Writer *writer, OutputFormat format, OutputFile *output, const DibImage &dib,
                  const WriterSettings &settings, std::string *error) {
    writer->format = format;
    if (format == OutputFormat::Bmp) {
        if (!bmp_begin(&writer->bmp, output, dib, error)) {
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
#if defined(PCXCONV_HAVE_PNG)
    return png_begin(&writer->png, output, dib, settings.pngLevel, settings.pngThreads, error);
#else
    (void)settings;
    *error = "PNG output is not available in this build";
    return false;
#endif
}

bool writer_band(Writer *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band,
                 std::string *error) {
    if (writer->format == OutputFormat::Bmp) {
        if (!bmp_write_band(&writer->bmp, firstRow, rows, band)) {
            *error = write_failure(*writer->bmp.output);
            return false;
        }
        return true;
    }
    if (is_pnm(writer->format)) {
        return pnm_write_band(&writer->pnm, rows, band, error);
    }
#if defined(PCXCONV_HAVE_PNG)
    return png_write_band(&writer->png, rows, band, error);
#else
    (void)error;
    return false;
#endif
}

bool writer_finish(Writer *writer, std::string *error) {
#if defined(PCXCONV_HAVE_PNG)
    if (writer->format == OutputFormat::Png) {
        return png_finish(&writer->png, error);
    }
#endif
    (void)writer;
    (void)error;
    return true;
}

void writer_release(Writer *writer) {
    if (is_pnm(writer->format)) {
        pnm_release(&writer->pnm);
    }
#if defined(PCXCONV_HAVE_PNG)
    if (writer->format == OutputFormat::Png) {
        png_release(&writer->png);
    }
#endif
}
