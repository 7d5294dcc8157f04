// libFuzzer target over pcxconv's conversion: the input given as pcxconv
// takes its sources, a file in a folder of the run's own and standard input
// on a pipe (copied by source_prepare once its first bytes are PCX or DCX),
// and converted by convert_page to a format, pages and options of the
// input's choosing (--partial, --lenient, --strict, the PNG level; for TIFF
// several pages, repeated ones copied) into that folder, from the file or
// from a copy of a non-seekable descriptor's bytes; now and then through
// tspcx_convert_page, the C function the Python package calls, instead.
// Whatever the bytes: a failure says why and leaves no file, a stream's
// copy holds its bytes and goes with its release, a written file is no
// larger than the pages' declared size allows, and a page whose rows ran
// past the data is never written as a clean success under --strict (which
// fails the page on any warning).
#include <fcntl.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "choices.h"
#include "convert.h"
#include "host_fuzz.h"
#include "output_file.h"
#include "page_rules.h"
#include "pcx_format.h"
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

// The run's folder, in memory where the system has a tmpfs (the files are
// the hosts' way in and out, not what is tested), made once per process and
// removed at its exit (kept alive past the statics' destructors, which run
// before that). It is TMPDIR too, so that the streams' copies go there.
const std::string &work_folder() {
    static const std::string *folder = [] {
        std::error_code absent;
        fs::path parent =
            fs::is_directory("/dev/shm", absent) ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto *made = new std::string((parent / "tspcx-fuzz-XXXXXX").string());
        HOST_FUZZ_CHECK(mkdtemp(made->data()) != nullptr);
        HOST_FUZZ_CHECK(setenv("TMPDIR", made->c_str(), 1) == 0);
        std::signal(SIGPIPE, SIG_IGN);  // a stream refused early: its writer just stops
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

bool file_holds(const std::string &path, const uint8_t *data, size_t size) {
    std::error_code failed;
    if (fs::file_size(path, failed) != size) return false;
    std::vector<uint8_t> bytes(size);
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool read = std::fread(bytes.data(), 1, size, file) == size;
    std::fclose(file);
    return read && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

// A pipe that gives `data` and then its end: written at once when the pipe
// holds it all, else by a thread (which stops when the reader goes).
struct Pipe {
    int readEnd;
    std::thread writer;
};

void write_all(int descriptor, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t written = write(descriptor, data, size);
        if (written <= 0) break;
        data += written;
        size -= static_cast<size_t>(written);
    }
    close(descriptor);
}

Pipe pipe_of(const uint8_t *data, size_t size) {
    int ends[2];
    HOST_FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
    Pipe made{ends[0], {}};
    int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    if (capacity > 0 && size <= static_cast<size_t>(capacity)) {
        write_all(ends[1], data, size);
    } else {
        made.writer = std::thread(write_all, ends[1], data, size);
    }
    return made;
}

void pipe_done(Pipe *pipe) {
    if (pipe->readEnd >= 0) close(pipe->readEnd);
    if (pipe->writer.joinable()) pipe->writer.join();
}

// source_prepare as pcxconv calls it for "-": standard input is the pipe
// (stdin's state from the last input dropped first, its buffer after).
bool prepare_standard_input(const FilterApi &api, const uint8_t *data, size_t size, Source *source,
                            std::string *error) {
    Pipe pipe = pipe_of(data, size);
    HOST_FUZZ_CHECK(dup2(pipe.readEnd, 0) == 0);
    close(pipe.readEnd);
    pipe.readEnd = -1;
    clearerr(stdin);
    bool prepared = source_prepare(api, kStandardStream, source, error);
    __fpurge(stdin);
    int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    HOST_FUZZ_CHECK(nothing >= 0 && dup2(nothing, 0) == 0);
    close(nothing);  // and with it the pipe's last reader
    pipe_done(&pipe);
    return prepared;
}

// source_prepare over a named descriptor that cannot seek (a FIFO, /dev/fd/N).
bool prepare_descriptor(const FilterApi &api, const uint8_t *data, size_t size, Source *source,
                        std::string *error) {
    Pipe pipe = pipe_of(data, size);
    bool prepared = source_prepare(api, "/dev/fd/" + std::to_string(pipe.readEnd), source, error);
    pipe_done(&pipe);
    return prepared;
}

// A stream's copy: made exactly when its first bytes are PCX or DCX (else
// refused there, with the message an unrecognised file gets, and nothing
// copied), holding the stream's bytes, and gone with its release.
void check_stream_copy(const FilterApi &api, bool prepared, Source *copy, const std::string &error,
                       const uint8_t *data, size_t size) {
    uint8_t probe[kPcxHeaderSize] = {};
    auto probed = static_cast<uint32_t>(size < sizeof probe ? size : sizeof probe);
    if (probed > 0) std::memcpy(probe, data, probed);
    bool recognised = probed >= 4 && api.verify_img(probe) == 1;
    HOST_FUZZ_CHECK(prepared == recognised);
    if (!prepared) {
        HOST_FUZZ_CHECK(!copy->copied && error == unrecognised_file_message(probe, probed));
        return;
    }
    HOST_FUZZ_CHECK(copy->copied && file_holds(copy->path, data, size));
}

void release_copy(Source *copy) {
    std::string path = copy->path;
    source_release(copy);
    std::error_code missing;
    HOST_FUZZ_CHECK(!copy->copied && (path.empty() || !fs::exists(path, missing)));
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

// Each page the job takes as the host layer describes it (a page that
// cannot be selected: none); false when one is too large to decode whole
// (the run then converts nothing).
bool describe_pages(const FilterApi &api, OpenImage *image, const std::vector<int32_t> &pages,
                    std::vector<DibImage> *dibs) {
    for (int32_t page : pages) {
        std::string error;
        DibImage dib{};
        if (image_select(api, image, page, &error)) {
            if (image->dib.width > 0 && !decodable(image->dib)) return false;
            dib = image->dib;
        }
        dibs->push_back(dib);
    }
    return true;
}

// Whether a page's rows ran past the data as the host layer reads them.
bool page_truncated(const FilterApi &api, OpenImage *image, int32_t page) {
    std::string error;
    if (!image_select(api, image, page, &error)) return false;
    PageReading reading = read_whole_page(api, *image);
    return reading.delivered && reading.truncated;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FilterApi &api = host_fuzz_filter();
    Choices choices{data, size};
    const std::string input = work_folder() + "/input.pcx";
    std::string error;
    Source piped{};
    bool pipedOk = prepare_standard_input(api, data, size, &piped, &error);
    check_stream_copy(api, pipedOk, &piped, error, data, size);
    release_copy(&piped);
    HOST_FUZZ_CHECK(write_file(input, data, size));

    Source source{};
    error.clear();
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
    std::vector<DibImage> dibs;
    if (!describe_pages(api, &image, pages, &dibs)) {
        image_close(api, &image);
        return 0;
    }
    int32_t pageCount = image.pageCount;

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
        // From the file, or from the copy pcxconv makes of a FIFO's bytes.
        Source fromStream{};
        const Source *from = &source;
        if (choices.flag()) {
            // Its first bytes opened as an image already: the copy is made.
            bool copied = prepare_descriptor(api, data, size, &fromStream, &error);
            check_stream_copy(api, copied, &fromStream, error, data, size);
            from = &fromStream;
        }
        PageJob job{from, pageCount, pages, output, {}, format, repeats};
        Progress progress;
        progress_init(&progress, false);
        progress_begin(&progress, 1, 1);
        ProgressSlot slot = progress_slot(&progress, 0);
        error.clear();
        result = convert_page(api, job, settings, &slot, &error);
        if (result == JobResult::Failed) HOST_FUZZ_CHECK(!error.empty());
        release_copy(&fromStream);
    }

    std::error_code missing;
    if (result == JobResult::Failed) {
        HOST_FUZZ_CHECK(!fs::exists(output, missing));
    } else {
        HOST_FUZZ_CHECK(fs::file_size(output) <= output_bound(dibs));
        if (result == JobResult::Written && settings.strict && !settings.partial) {
            for (int32_t page : pages) HOST_FUZZ_CHECK(!page_truncated(api, &image, page));
        }
        fs::remove(output, missing);
    }
    image_close(api, &image);
    return 0;
}
