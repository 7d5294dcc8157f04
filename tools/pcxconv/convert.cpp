#include "convert.h"

#include <cstdlib>
#include <cstring>

#include "bmp_writer.h"
#include "output_file.h"
#if defined(PCXCONV_HAVE_PNG)
#include "png_writer.h"
#endif

namespace {

// The writer for one output file: BMP takes each band at its place in the
// file, PNG takes the rows in order.
struct PageWriter {
    OutputFormat format;
    BmpWriter bmp;
#if defined(PCXCONV_HAVE_PNG)
    PngWriter png;
#endif
};

bool writer_begin(PageWriter *writer, OutputFile *output, const DibImage &dib,
                  const ConvertSettings &settings, std::string *error) {
    writer->format = settings.format;
    if (settings.format == OutputFormat::Bmp) {
        if (!bmp_begin(&writer->bmp, output, dib, error)) {
            if (error->empty()) {
                *error = "cannot write: " + std::string(std::strerror(output->errorNumber));
            }
            return false;
        }
        return true;
    }
#if defined(PCXCONV_HAVE_PNG)
    return png_begin(&writer->png, output, dib, settings.pngLevel, settings.pngThreads, error);
#else
    *error = "PNG output is not available in this build";
    return false;
#endif
}

bool writer_band(PageWriter *writer, uint32_t firstRow, uint32_t rows, const uint8_t *band,
                 std::string *error) {
    if (writer->format == OutputFormat::Bmp) {
        if (!bmp_write_band(&writer->bmp, firstRow, rows, band)) {
            *error = "cannot write: " + std::string(std::strerror(writer->bmp.output->errorNumber));
            return false;
        }
        return true;
    }
#if defined(PCXCONV_HAVE_PNG)
    return png_write_band(&writer->png, rows, band, error);
#else
    (void)error;
    return false;
#endif
}

bool writer_finish(PageWriter *writer, std::string *error) {
#if defined(PCXCONV_HAVE_PNG)
    if (writer->format == OutputFormat::Png) {
        return png_finish(&writer->png, error);
    }
#endif
    (void)writer;
    (void)error;
    return true;
}

void writer_release(PageWriter *writer) {
#if defined(PCXCONV_HAVE_PNG)
    if (writer->format == OutputFormat::Png) {
        png_release(&writer->png);
    }
#endif
    (void)writer;
}

// Reads the page band by band into `band` and passes each band on. The band
// is cleared first: the filter leaves bytes that a row does not fill as they
// were, and the padding of a row must not carry the previous band's pixels.
// Messages name the page for the filter's failures, the file for the writer's.
bool stream_rows(const FilterApi &api, TSFLIMAGE image, const DibImage &dib, uint8_t *band,
                 uint32_t rowsPerBand, PageWriter *writer, Progress *progress,
                 const std::string &pageLabel, const std::string &outputPath, std::string *error) {
    auto height = static_cast<uint32_t>(dib.height);
    auto stride = static_cast<uint32_t>(dib.stride);
    std::string message;
    for (uint32_t first = 0; first < height; first += rowsPerBand) {
        uint32_t rows = height - first < rowsPerBand ? height - first : rowsPerBand;
        std::memset(band, 0, static_cast<size_t>(rows) * stride);
        STATUSINFO status;
        progress_band(progress, &status, first, rows, stride);
        if (api.read_rows(image, band, rows, stride, 0, &status) != ST_OK) {
            *error = pageLabel + ": " + filter_error(api);
            return false;
        }
        if (!writer_band(writer, first, rows, band, &message)) {
            *error = outputPath + ": " + message;
            return false;
        }
    }
    if (!writer_finish(writer, &message)) {
        *error = outputPath + ": " + message;
        return false;
    }
    return true;
}

// Writes the whole page into the open output file.
bool write_page(const FilterApi &api, TSFLIMAGE image, const DibImage &dib, uint8_t *band,
                uint32_t rowsPerBand, OutputFile *output, const ConvertSettings &settings,
                Progress *progress, const std::string &pageLabel, std::string *error) {
    PageWriter writer{};
    std::string message;
    if (!writer_begin(&writer, output, dib, settings, &message)) {
        writer_release(&writer);
        *error = output->path + ": " + message;
        return false;
    }
    progress_start(progress, pageLabel, static_cast<uint64_t>(dib.height));
    bool ok = stream_rows(api, image, dib, band, rowsPerBand, &writer, progress, pageLabel,
                          output->path, error);
    progress_finish(progress);
    writer_release(&writer);
    return ok;
}

}  // namespace

uint32_t band_rows(uint64_t stride, uint32_t height) {
    uint64_t rows = kBandBytes / stride;
    if (rows == 0) {
        rows = 1;
    }
    return rows < height ? static_cast<uint32_t>(rows) : height;
}

bool describe_page(const FilterApi &api, TSFLIMAGE image, DibImage *dib, int32_t *pageCount,
                   std::string *error) {
    IMAGEDESC desc;
    std::memset(&desc, 0, sizeof desc);
    if (api.build_dib_head(image, &desc) != ST_OK) {
        *error = filter_error(api);
        return false;
    }
    bool ok = desc.dibHeader != nullptr && read_dib_header(desc.dibHeader, dib, error);
    if (desc.dibHeader == nullptr) {
        *error = "the filter handed over no DIB header";
    }
    free_dib_header(api, desc.dibHeader);
    *pageCount = desc.pageCount;
    return ok;
}

bool convert_page(const FilterApi &api, TSFLIMAGE image, const DibImage &dib,
                  const std::string &pageLabel, const std::string &outputPath,
                  const ConvertSettings &settings, Progress *progress, std::string *error) {
    if (api.set_row(image, 0) != ST_OK) {
        *error = pageLabel + ": " + filter_error(api);
        return false;
    }
    uint32_t rowsPerBand = band_rows(dib.stride, static_cast<uint32_t>(dib.height));
    auto *band = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(rowsPerBand * dib.stride)));
    if (band == nullptr) {
        *error = pageLabel + ": out of memory for a band of rows";
        return false;
    }
    OutputFile output{};
    std::string message;
    bool ok = output_create(&output, outputPath, &message);
    if (!ok) {
        *error = outputPath + ": " + message;
    } else {
        ok = write_page(api, image, dib, band, rowsPerBand, &output, settings, progress, pageLabel,
                        error);
        if (ok && !output_commit(&output, &message)) {
            *error = outputPath + ": " + message;
            ok = false;
        }
        if (!ok) {
            output_discard(&output);
        }
    }
    std::free(band);
    return ok;
}
