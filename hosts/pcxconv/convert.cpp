// pcxconv's conversion of a page: the host layer reads it in bands, and
// pcxconv's policy (a thread writing while the next bands are read, --partial
// and its fill, the messages) hands them to the writer.
#include "convert.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bands.h"
#include "output_file.h"
#include "page.h"
#include "palette.h"

namespace {

// The palette entry a row's missing part is filled with: the brightest for
// a 1-bit page (white paper), else the darkest (black), as a byte of
// packed pixels; 0 (black) for 24 bits.
uint8_t fill_byte(const DibImage &dib) {
    if (dib.bitCount == 24 || dib.colourCount == 0) return 0;
    uint32_t best = 0;
    int bestLevel = -1;
    for (uint32_t i = 0; i < dib.colourCount && i < kMaxPaletteColours; ++i) {
        int brightness = palette_brightness(dib, i);
        int level = dib.bitCount == 1 ? brightness : 765 - brightness;
        if (level > bestLevel) {
            bestLevel = level;
            best = i;
        }
    }
    switch (dib.bitCount) {
        case 1:
            return best != 0 ? 0xFF : 0x00;
        case 4:
            return static_cast<uint8_t>(best << 4 | best);
        default:
            return static_cast<uint8_t>(best);
    }
}

// Where the page's data ended (--partial): the band's rows are read again
// one by one up to the failing one, into their places (bottom-up), and the
// rest of the band is filled. Returns the rows that were delivered.
uint32_t recover_band(const FilterApi &api, const OpenImage &image, const PageBands &bands,
                      uint8_t *band, uint32_t firstRow, uint32_t rows, uint8_t fill) {
    uint32_t good = 0;
    if (start_at_row(api, image, firstRow) == ST_OK) {
        for (; good < rows; ++good) {
            STATUSINFO status{};
            uint8_t *row = band_row(bands, band, rows, good);
            if (read_band(api, image, bands, row, 1, &status) != ST_OK) break;
        }
    }
    std::memset(band, fill, static_cast<size_t>(rows - good) * bands.stride);
    return good;
}

struct PageOutcome {
    bool ok;
    bool partial;  // the data ended early, and the rows after it were filled
};

// The bands of one page, allocated for it: one for a page of one band,
// else kBandsInFlight, so that the reader can run that many bands ahead of
// the writer.
struct Bands {
    PageBands sizes;
    uint8_t *buffers[kBandsInFlight];
    uint32_t count;
};

bool allocate_bands(const DibImage &dib, Bands *bands) {
    bands->sizes = page_bands(dib, kBandBytes);
    // A page of one band has nothing to overlap.
    bool several = bands->sizes.rowsPerBand < bands->sizes.height;
    bands->count = several ? kBandsInFlight : 1;
    bool ok = true;
    for (uint32_t i = 0; i < bands->count; ++i) {
        bands->buffers[i] = band_allocate(bands->sizes);
        ok = ok && bands->buffers[i] != nullptr;
    }
    return ok;
}

void free_bands(Bands *bands) {
    for (uint32_t i = 0; i < bands->count; ++i) band_free(bands->buffers[i]);
    *bands = Bands{};
}

// Where a band's rows go in the page.
struct BandPlace {
    uint32_t firstRow;
    uint32_t rows;
};

// A page's bands on their way from the reading thread to the writing one:
// the reader fills the buffers in turn and hands each band over, the writer
// takes them in the same order and hands each buffer back, so that writing
// into the file overlaps decoding and the reader waits only when every
// buffer is still to be written. The fields after `lock` are guarded by it.
struct BandQueue {
    Writer *writer;
    const Bands *bands;
    std::mutex lock;
    std::condition_variable changed;
    BandPlace places[kBandsInFlight];  // of the band each buffer holds
    uint32_t handed;                   // bands handed to the writer
    uint32_t written;                  // bands the writer is done with
    bool closed;                       // no band comes after those handed
    bool failed;  // the writer failed, saying `message`: the bands after are dropped
    std::string message;
};

// The writing thread: each band handed over, in order, until the queue is
// closed and empty or the writer fails.
void write_queued(BandQueue *queue) {
    std::unique_lock<std::mutex> held(queue->lock);
    for (uint32_t band = 0;; ++band) {
        queue->changed.wait(held, [&] { return queue->handed > band || queue->closed; });
        if (queue->handed == band) return;
        uint32_t slot = band % queue->bands->count;
        BandPlace place = queue->places[slot];
        held.unlock();
        std::string message;
        bool ok = writer_band(queue->writer, place.firstRow, place.rows,
                              queue->bands->buffers[slot], &message);
        held.lock();
        queue->written = band + 1;
        if (!ok) {
            queue->failed = true;
            queue->message = message;
        }
        queue->changed.notify_all();
        if (!ok) return;
    }
}

// The buffer band number `band` is read into, once the writer is done with
// the band it held before; null when the writer has failed.
uint8_t *free_buffer(BandQueue *queue, uint32_t band) {
    std::unique_lock<std::mutex> held(queue->lock);
    uint32_t count = queue->bands->count;
    queue->changed.wait(held, [&] { return queue->failed || band < queue->written + count; });
    return queue->failed ? nullptr : queue->bands->buffers[band % count];
}

void hand_over(BandQueue *queue, uint32_t band, BandPlace place) {
    std::lock_guard<std::mutex> held(queue->lock);
    queue->places[band % queue->bands->count] = place;
    queue->handed = band + 1;
    queue->changed.notify_all();
}

// The writing thread of a page, stopped however the page ends: the bands
// handed over are written first.
class WritingThread {
public:
    explicit WritingThread(BandQueue *queue) : queue_(queue), thread_(write_queued, queue) {}
    ~WritingThread() { finish(); }
    WritingThread(const WritingThread &) = delete;
    WritingThread &operator=(const WritingThread &) = delete;
    // Closes the queue and waits for the writer; false when it failed.
    bool finish() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> held(queue_->lock);
                queue_->closed = true;
                queue_->changed.notify_all();
            }
            thread_.join();
        }
        return !queue_->failed;
    }

private:
    BandQueue *queue_;
    std::thread thread_;
};

// Reads the page band by band (read_band) and passes each band on. For a
// page of several bands a thread of its own writes each band while the
// next are read (BandQueue); the writer still takes the bands one at a time
// and in order. Messages name the page for the filter's failures, the file
// for the writer's, and the first failure in the order of the bands counts.
PageOutcome stream_rows(const FilterApi &api, const OpenImage &image, const Bands &bands,
                        Writer *writer, const ConvertSettings &settings, ProgressSlot *progress,
                        const std::string &pageLabel, const std::string &outputName,
                        std::string *error) {
    const PageBands &sizes = bands.sizes;
    uint32_t height = sizes.height;
    BandQueue queue{};
    queue.writer = writer;
    queue.bands = &bands;
    std::unique_ptr<WritingThread> writing;
    if (bands.count > 1) writing.reset(new WritingThread(&queue));
    auto write_failed = [&] {
        if (writing == nullptr || writing->finish()) return false;
        *error = outputName + ": " + queue.message;
        return true;
    };
    bool ended = false;  // the data ended: every band from here on is filled
    uint8_t fill = fill_byte(image.dib);
    uint32_t number = 0;
    for (uint32_t first = 0; first < height; first += sizes.rowsPerBand, ++number) {
        uint32_t rows = band_rows(sizes, first);
        uint8_t *band = writing != nullptr ? free_buffer(&queue, number) : bands.buffers[0];
        if (band == nullptr) {
            write_failed();
            return PageOutcome{false, false};
        }
        if (ended) {
            std::memset(band, fill, static_cast<size_t>(rows) * sizes.stride);
        } else {
            STATUSINFO status;
            progress_band(progress, &status, first, rows, sizes.stride);
            if (read_band(api, image, sizes, band, rows, &status) != ST_OK) {
                std::string filterMessage = filter_error(api);
                if (!settings.partial) {
                    if (!write_failed()) *error = pageLabel + ": " + filterMessage;
                    return PageOutcome{false, false};
                }
                uint32_t good = recover_band(api, image, sizes, band, first, rows, fill);
                uint32_t row = first + good + 1;  // 1-based, the first row not in the data
                *error = pageLabel + ": " + filterMessage + " Rows " + std::to_string(row) +
                         " to " + std::to_string(height) + " of " + std::to_string(height) +
                         " are " + (image.dib.bitCount == 1 ? "white" : "black") +
                         " (--partial)";
                ended = true;
            }
        }
        if (writing != nullptr) {
            hand_over(&queue, number, BandPlace{first, rows});
            continue;
        }
        std::string message;
        if (!writer_band(writer, first, rows, band, &message)) {
            *error = outputName + ": " + message;
            return PageOutcome{false, false};
        }
    }
    if (write_failed()) return PageOutcome{false, false};
    return PageOutcome{true, ended};
}

void warn(const ConvertSettings &settings, ProgressSlot *progress, const std::string &message) {
    if (!settings.quiet) progress_report(progress->run, message);
}

// Makes page `page` current, refuses what pcxconv does not convert, notes
// what it converts with a warning, and positions at row 0.
bool prepare_page(const FilterApi &api, OpenImage *image, int32_t page,
                  const ConvertSettings &settings, ProgressSlot *progress,
                  const std::string &label, std::string *error) {
    std::string message;
    if (!image_select(api, image, page, &message) ||
        !accept_page(api, *image, PageRules{settings.lenient, settings.partial}, &message)) {
        *error = label + ": " + message;
        return false;
    }
    // The DCX's warning goes with its last page read, the page it speaks of.
    std::string warnings[] = {colour_table_warning(image->facts, settings.partial),
                              page == image->pageCount - 1 ? directory_warning(image->pageCount)
                                                           : std::string()};
    for (const std::string &warning : warnings) {
        if (warning.empty()) continue;
        if (settings.strict) {
            *error = label + ": " + warning + " (--strict)";
            return false;
        }
        warn(settings, progress, label + ": " + warning);
    }
    if (start_at_row(api, *image, 0) != ST_OK) {
        *error = label + ": " + filter_error(api);
        return false;
    }
    return true;
}

// Reports the page `error` names as left out of its file (--skip-bad).
// Not a warning: the file lacks a page, so it is reported under -q too.
void report_left_out(ProgressSlot *progress, std::string *error) {
    std::string message = *error;
    if (!message.empty() && message.back() == '.') message.pop_back();
    progress_report(progress->run, message + "; left out (--skip-bad)");
    error->clear();
}

// One page of the file a job writes, and where it comes from.
struct FilePage {
    const Source *source;
    int32_t pageCount;  // of the source, for the page's name in messages
    int32_t page;       // 0-based, in the source
    int32_t repeat;     // index among the file's pages of an earlier page it repeats, or -1
};

// The job's pages in the order written: its own, then each joined input's.
std::vector<FilePage> file_pages(const PageJob &job) {
    std::vector<FilePage> pages;
    auto add = [&pages](const Source *source, int32_t pageCount, const std::vector<int32_t> &own,
                        const std::vector<int32_t> &repeats) {
        auto first = static_cast<int32_t>(pages.size());
        for (size_t i = 0; i < own.size(); ++i) {
            int32_t repeat = repeats.empty() || repeats[i] < 0 ? -1 : first + repeats[i];
            pages.push_back(FilePage{source, pageCount, own[i], repeat});
        }
    };
    add(job.source, job.pageCount, job.pages, job.repeats);
    for (const JoinedInput &input : job.joined) {
        add(input.source, input.pageCount, input.pages, input.repeats);
    }
    return pages;
}

JobResult convert_pages(const FilterApi &api, const PageJob &job,
                        const std::vector<FilePage> &pages, const ConvertSettings &settings,
                        ProgressSlot *progress, std::string *error);

// --skip-bad, for a page that failed after its first rows were written: the
// file is begun again without it (the pages before it decoded once more),
// since a page under way cannot be taken back out of the file.
JobResult convert_without_page(const FilterApi &api, const PageJob &job,
                               std::vector<FilePage> pages, int32_t bad,
                               const ConvertSettings &settings, ProgressSlot *progress,
                               std::string *error) {
    report_left_out(progress, error);
    pages.erase(pages.begin() + bad);
    // Copies give the bytes decoding gives: only time is lost.
    for (FilePage &page : pages) page.repeat = -1;
    JobResult result = convert_pages(api, job, pages, settings, progress, error);
    return result == JobResult::Written ? JobResult::Partial : result;
}

JobResult convert_pages(const FilterApi &api, const PageJob &job,
                        const std::vector<FilePage> &pages, const ConvertSettings &settings,
                        ProgressSlot *progress, std::string *error) {
    OpenImage image;
    const Source *openSource = nullptr;  // the input `image` is open on
    std::string message;
    std::string outputName = job.output == kStandardStream ? "standard output" : job.output;
    const std::string &path = job.target.empty() ? job.output : job.target;
    OutputFile output{};
    output.cleanupSlot = -1;
    Writer writer{};
    bool opened = false;
    bool ok = true;
    bool partial = false;
    auto count = static_cast<int32_t>(pages.size());
    std::vector<bool> whole(pages.size());  // written with all its rows, to repeat
    int32_t badPage = -1;  // under --skip-bad, the page whose rows failed part way
    for (int32_t i = 0; ok && i < count; ++i) {
        const FilePage &filePage = pages[static_cast<size_t>(i)];
        int32_t page = filePage.page;
        int32_t earlier = filePage.repeat;
        if (earlier >= 0 && whole[static_cast<size_t>(earlier)] && writer_repeats_pages(writer)) {
            // Another entry for a page already written: copied, not decoded again.
            if (!writer_repeat_page(&writer, earlier, PageInfo{i, count, 0, 0}, &message)) {
                *error = outputName + ": " + message;
                ok = false;
            }
            continue;
        }
        if (filePage.source != openSource) {
            if (openSource != nullptr) image_close(api, &image);
            openSource = filePage.source;
            if (!image_open(api, openSource->path, &image, &message)) {
                openSource = nullptr;
                *error = filePage.source->name + ": " + message;
                ok = false;
                break;
            }
        }
        std::string label = page_label(filePage.source->name, filePage.pageCount, page);
        if (!prepare_page(api, &image, page, settings, progress, label, error)) {
            if (settings.skipBad && count > 1) {
                report_left_out(progress, error);
                partial = true;
                continue;
            }
            ok = false;
            break;
        }
        const DibImage &dib = image.dib;
        PageInfo info{i, count, static_cast<int16_t>(whole_dpi(dib.xPelsPerMeter)),
                      static_cast<int16_t>(whole_dpi(dib.yPelsPerMeter))};
        chosen_resolution(settings.dpi, &info.hDpi, &info.vDpi);
        Bands bands{};
        if (!allocate_bands(dib, &bands)) {
            free_bands(&bands);
            *error = label + ": out of memory for a band of rows";
            ok = false;
            break;
        }
        if (!opened) {
            opened = true;
            if (!output_open(&output, path, format_random_access(job.format), settings.noClobber,
                             &message)) {
                *error = outputName + ": " + message;
                ok = false;
            } else if (!writer_begin(&writer, job.format, &output, dib, info, settings.writer,
                                     &message)) {
                *error = outputName + ": " + message;
                ok = false;
            }
        } else if (!writer_next_page(&writer, dib, info, &message)) {
            *error = outputName + ": " + message;
            ok = false;
        }
        if (ok) {
            progress_start_page(progress, static_cast<uint64_t>(dib.height));
            std::string pageError;
            PageOutcome outcome = stream_rows(api, image, bands, &writer, settings, progress, label,
                                              outputName, &pageError);
            ok = outcome.ok;
            whole[static_cast<size_t>(i)] = ok && !outcome.partial;
            if (!ok && settings.skipBad && count > 1) badPage = i;
            if (!ok) {
                *error = pageError;
            } else if (outcome.partial) {
                // Not a warning: the run fails, so it is reported under -q too.
                progress_report(progress->run, pageError);
                partial = true;
            }
        }
        free_bands(&bands);
    }
    if (ok && !opened) {
        *error = (job.joined.empty() ? job.source->name : outputName) +
                 ": no page could be read; nothing written";
        ok = false;
    }
    if (ok && !writer_finish(&writer, &message)) {
        *error = outputName + ": " + message;
        ok = false;
    }
    if (ok && !output_commit(&output, &message)) {
        *error = outputName + ": " + message;
        ok = false;
    }
    writer_release(&writer);
    output_discard(&output);
    if (openSource != nullptr) image_close(api, &image);
    if (!ok && output.kept) {
        return JobResult::Kept;
    }
    if (badPage >= 0) {
        return convert_without_page(api, job, pages, badPage, settings, progress, error);
    }
    if (!ok) return JobResult::Failed;
    return partial ? JobResult::Partial : JobResult::Written;
}

}  // namespace

JobResult convert_page(const FilterApi &api, const PageJob &job, const ConvertSettings &settings,
                       ProgressSlot *progress, std::string *error) {
    return convert_pages(api, job, file_pages(job), settings, progress, error);
}

std::vector<int32_t> repeated_pages(const std::vector<uint64_t> &positions,
                                    const std::vector<int32_t> &pages) {
    std::vector<int32_t> repeats(pages.size(), -1);
    std::map<uint64_t, int32_t> first;
    for (size_t i = 0; i < pages.size(); ++i) {
        auto page = static_cast<size_t>(pages[i]);
        if (page >= positions.size() || positions[page] == kNoPosition) continue;
        auto found = first.emplace(positions[page], static_cast<int32_t>(i));
        if (!found.second) repeats[i] = found.first->second;
    }
    return repeats;
}

std::vector<uint64_t> reusable_positions(const FilterApi &api, OpenImage *image, bool partial) {
    std::vector<uint64_t> positions;
    std::string ignored;
    int32_t last = image->pageCount - 1;
    for (int32_t page = 0; page <= last; ++page) {
        bool reusable = image_select(api, image, page, &ignored) && image->facts.read &&
                        colour_table_warning(image->facts, partial).empty() &&
                        (page < last || directory_warning(image->pageCount).empty());
        positions.push_back(reusable ? image->facts.position : kNoPosition);
    }
    return positions;
}
