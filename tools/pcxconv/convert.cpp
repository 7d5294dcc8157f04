#include "convert.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "image.h"
#include "page.h"
#include "output_file.h"

namespace {

// Reads the page band by band and passes each band on. A band is cleared
// first: the filter leaves bytes that a row does not fill as they were, and
// the padding of a row must not carry an earlier band's pixels. With a
// second band (`spare`, for pages of more than one band) each band is
// written on a thread of its own while the next is read into the other, so
// that copying into the file overlaps decoding; the writer still takes the
// bands one at a time and in order. Messages name the page for the filter's
// failures, the file for the writer's, and the first failure in the order
// of the bands counts.
bool stream_rows(const FilterApi &api, const OpenImage &image, uint8_t *band, uint8_t *spare,
                 uint32_t rowsPerBand, Writer *writer, ProgressSlot *progress,
                 const std::string &pageLabel, const std::string &outputName, std::string *error) {
    auto height = static_cast<uint32_t>(image.dib.height);
    auto stride = static_cast<uint32_t>(image.dib.stride);
    std::string message;
    std::thread writing;
    bool written = true;
    auto write_failed = [&] {
        if (writing.joinable()) writing.join();
        if (!written) *error = outputName + ": " + message;
        return !written;
    };
    for (uint32_t first = 0; first < height; first += rowsPerBand) {
        uint32_t rows = height - first < rowsPerBand ? height - first : rowsPerBand;
        std::memset(band, 0, static_cast<size_t>(rows) * stride);
        STATUSINFO status;
        progress_band(progress, &status, first, rows, stride);
        if (api.read_rows(image.handle, band, rows, stride, 0, &status) != ST_OK) {
            if (!write_failed()) *error = pageLabel + ": " + filter_error(api);
            return false;
        }
        if (write_failed()) return false;
        if (spare == nullptr) {
            if (!writer_band(writer, first, rows, band, &message)) {
                *error = outputName + ": " + message;
                return false;
            }
            continue;
        }
        writing = std::thread([writer, first, rows, band, &written, &message] {
            written = writer_band(writer, first, rows, band, &message);
        });
        std::swap(band, spare);
    }
    if (write_failed()) return false;
    if (!writer_finish(writer, &message)) {
        *error = outputName + ": " + message;
        return false;
    }
    return true;
}

// Writes the described page into `job.output`.
JobResult write_page(const FilterApi &api, const OpenImage &image, const PageJob &job,
                     const ConvertSettings &settings, ProgressSlot *progress,
                     const std::string &pageLabel, std::string *error) {
    const DibImage &dib = image.dib;
    std::string outputName = job.output == kStandardStream ? "standard output" : job.output;
    uint32_t rowsPerBand = band_rows(dib.stride, static_cast<uint32_t>(dib.height));
    auto bandBytes = static_cast<size_t>(rowsPerBand * dib.stride);
    auto *band = static_cast<uint8_t *>(std::malloc(bandBytes));
    // A page of one band has nothing to overlap.
    bool twoBands = rowsPerBand < static_cast<uint32_t>(dib.height);
    auto *spare = twoBands ? static_cast<uint8_t *>(std::malloc(bandBytes)) : nullptr;
    if (band == nullptr || (twoBands && spare == nullptr)) {
        std::free(band);
        std::free(spare);
        *error = pageLabel + ": out of memory for a band of rows";
        return JobResult::Failed;
    }
    OutputFile output;
    Writer writer{};
    std::string message;
    bool ok = output_open(&output, job.output, format_random_access(job.format), settings.noClobber,
                          &message);
    if (!ok) {
        *error = outputName + ": " + message;
    } else if (!writer_begin(&writer, job.format, &output, dib, settings.writer, &message)) {
        *error = outputName + ": " + message;
        ok = false;
    } else {
        progress_start_page(progress, static_cast<uint64_t>(dib.height));
        ok = stream_rows(api, image, band, spare, rowsPerBand, &writer, progress, pageLabel,
                         outputName, error);
        if (ok && !output_commit(&output, &message)) {
            *error = outputName + ": " + message;
            ok = false;
        }
    }
    writer_release(&writer);
    output_discard(&output);
    std::free(band);
    std::free(spare);
    if (!ok && output.kept) {
        return JobResult::Kept;
    }
    return ok ? JobResult::Written : JobResult::Failed;
}

}  // namespace

uint32_t band_rows(uint64_t stride, uint32_t height) {
    uint64_t rows = kBandBytes / stride;
    if (rows == 0) {
        rows = 1;
    }
    return rows < height ? static_cast<uint32_t>(rows) : height;
}

JobResult convert_page(const FilterApi &api, const PageJob &job, const ConvertSettings &settings,
                       ProgressSlot *progress, std::string *error) {
    std::string label = page_label(job.source->name, job.pageCount, job.page);
    OpenImage image;
    std::string message;
    if (!image_open(api, job.source->path, &image, &message)) {
        *error = job.source->name + ": " + message;
        return JobResult::Failed;
    }
    JobResult result = JobResult::Failed;
    if (!image_select(api, &image, job.page, &message) ||
        !check_page(image.facts, image.dib, settings.lenient, &message)) {
        *error = label + ": " + message;
    } else if (api.set_row(image.handle, 0) != ST_OK) {
        *error = label + ": " + filter_error(api);
    } else {
        result = write_page(api, image, job, settings, progress, label, error);
    }
    image_close(api, &image);
    return result;
}
