// libFuzzer target over pcxconv's conversion: the input written to a file
// in a folder of the run's own, prepared as pcxconv prepares a source, and
// converted by convert_page to a format, pages and options of the input's
// choosing (--partial, --lenient, --strict, the PNG level; for TIFF several
// pages, repeated ones copied) into that folder; now and then through
// tspcx_convert_page, the C function the Python package calls, instead.
// Whatever the bytes: a failure says why and leaves no file, a written
// file is no larger than the pages' declared size allows, and a page whose
// rows ran past the data is never written as a clean success under
// --strict (which fails the page on any warning).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "choices.h"
#include "convert.h"
#include "host_fuzz.h"
#include "progress.h"
#include "source.h"

extern "C" int32_t tspcx_convert_page(const char *filterPath, const char *input, int32_t pageCount,
                                      int32_t page, const char *output, const char *format,
                                      char *message, uint32_t size);

namespace {

namespace fs = std::filesystem;

constexpr OutputFormat kFormats[] = {OutputFormat::Bmp, OutputFormat::Png, OutputFormat::Pnm,
                                     OutputFormat::Ppm, OutputFormat::Pgm, OutputFormat::Pbm,
                                     OutputFormat::Tiff};
constexpr uint32_t kMaxPagesPerFile = 3;

// The run's folder, made once per process and removed at its exit (kept
// alive past the statics' destructors, which run before that).
const std::string &work_folder() {
    static const std::string *folder = [] {
        auto *made = new std::string((fs::temp_directory_path() / "tspcx-fuzz-XXXXXX").string());
        HOST_FUZZ_CHECK(mkdtemp(made->data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(work_folder(), ignored);
        });
        return made;
    }();
    return *folder;
}

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The most bytes a file of these pages may take: every pixel as three
// bytes with room for each row's filter byte and padding, and the
// formats' headers, tables and compression's worst case.
uint64_t output_bound(const std::vector<DibImage> &pages) {
    uint64_t bound = 0;
    for (const DibImage &dib : pages) {
        uint64_t raw = static_cast<uint64_t>(dib.height) * (static_cast<uint64_t>(dib.width) * 3 + 8);
        bound += raw + raw / 100 + (64u << 10);
    }
    return bound;
}

struct Page {
    DibImage dib;
    bool truncated;  // its rows ran past the data as the host layer reads them
};

// Each page the job takes, as the host layer describes and reads it; false
// when one is too large to decode whole (the run then converts nothing).
bool survey(const FilterApi &api, OpenImage *image, const std::vector<int32_t> &pages,
            std::vector<Page> *facts) {
    for (int32_t page : pages) {
        std::string error;
        Page seen{};
        if (image_select(api, image, page, &error)) {
            if (image->dib.width > 0 && !decodable(image->dib)) return false;
            seen.dib = image->dib;
            PageReading reading = read_whole_page(api, *image);
            seen.truncated = reading.delivered && reading.truncated;
        }
        facts->push_back(seen);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FilterApi &api = host_fuzz_filter();
    Choices choices{data, size};
    const std::string input = work_folder() + "/input.pcx";
    HOST_FUZZ_CHECK(write_file(input, data, size));

    Source source{};
    std::string error;
    if (!source_prepare(api, input, &source, &error)) {
        HOST_FUZZ_CHECK(!error.empty());
        return 0;
    }
    OpenImage image{};
    if (!image_open(api, input, &image, &error)) {
        HOST_FUZZ_CHECK(!error.empty());
        return 0;
    }
    OutputFormat format = kFormats[choices.small(7)];
    std::vector<int32_t> pages{static_cast<int32_t>(choices.below(image.pageCount))};
    std::vector<int32_t> repeats{-1};
    if (format_multi_page(format)) {
        for (uint32_t more = choices.small(kMaxPagesPerFile); more > 0; --more) {
            auto page = static_cast<int32_t>(choices.below(image.pageCount));
            int32_t earlier = -1;
            for (size_t i = 0; i < pages.size(); ++i) {
                if (pages[i] == page && earlier < 0) earlier = static_cast<int32_t>(i);
            }
            pages.push_back(page);
            repeats.push_back(earlier);
        }
    }
    std::vector<Page> facts;
    bool small = survey(api, &image, pages, &facts);
    int32_t pageCount = image.pageCount;
    image_close(api, &image);
    if (!small) return 0;

    const std::string output = work_folder() + "/output." + format_extension(format);
    ConvertSettings settings{};
    settings.writer.pngLevel = static_cast<int>(choices.small(10));
    settings.writer.threads = 1;
    settings.partial = choices.flag();
    settings.lenient = choices.flag();
    settings.strict = choices.flag();
    settings.quiet = true;
    JobResult result = JobResult::Failed;
    if (!format_multi_page(format) && choices.flag()) {
        // As the Python package converts a page: its defaults, no options.
        settings = ConvertSettings{};
        char message[512];
        if (tspcx_convert_page(default_filter_path().c_str(), input.c_str(), pageCount, pages[0],
                               output.c_str(), format_extension(format), message, sizeof message) == 1) {
            result = JobResult::Written;
        } else {
            HOST_FUZZ_CHECK(message[0] != '\0');
        }
    } else {
        PageJob job{&source, pageCount, pages, output, {}, format, repeats};
        Progress progress;
        progress_init(&progress, false);
        progress_begin(&progress, 1, 1);
        ProgressSlot slot = progress_slot(&progress, 0);
        result = convert_page(api, job, settings, &slot, &error);
        if (result == JobResult::Failed) HOST_FUZZ_CHECK(!error.empty());
    }

    std::error_code missing;
    if (result == JobResult::Failed) {
        HOST_FUZZ_CHECK(!fs::exists(output, missing));
    } else {
        std::vector<DibImage> dibs;
        for (const Page &page : facts) dibs.push_back(page.dib);
        HOST_FUZZ_CHECK(fs::file_size(output) <= output_bound(dibs));
        if (result == JobResult::Written && settings.strict && !settings.partial) {
            for (const Page &page : facts) HOST_FUZZ_CHECK(!page.truncated);
        }
        fs::remove(output, missing);
    }
    return 0;
}
