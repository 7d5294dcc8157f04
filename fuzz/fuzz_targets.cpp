// The fuzz targets' bodies. Each run drives the filter the way a host does,
// over a memory stream made of the input, and checks the rules a host relies
// on whatever the bytes: no write outside the host's buffers, every status one
// the entry point may return with the message that belongs to it, the record
// unlocked between calls, no call on a handle 0 or a closed handle, every
// file closed and every block freed at the end. A broken rule aborts, so that
// the fuzzer reports it with the input. On request a run also records what
// the host observed, so that two builds can be compared input by input.
#include "fuzz_targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "../src/filter.h"
#include "../tests/support/memhost.h"
#include "../tests/support/messages.h"
#include "choices.h"
#include "host_blocks.h"

namespace {

using testhost::MemHost;

const char *g_inputName = nullptr;

[[noreturn]] void broken(const char *rule, int line) {
    std::fprintf(stderr, "fuzz check failed (fuzz_targets.cpp:%d): %s%s%s\n", line, rule,
                 g_inputName != nullptr ? " -- input " : "",
                 g_inputName != nullptr ? g_inputName : "");
    std::abort();
}

#define FUZZ_CHECK(condition)                           \
    do {                                                \
        if (!(condition)) broken(#condition, __LINE__); \
    } while (0)

// Bounds that keep one run short, whatever the input asks for.
constexpr uint32_t kMaxVisits = 3;     // pages visited
constexpr uint32_t kMaxReadCalls = 4;  // TSFLread_rows calls per visit
constexpr uint32_t kMaxRowsPerCall = 4;
constexpr uint32_t kMaxStride = 1u << 13;  // wider rows are read in part
constexpr size_t kGuardBytes = 32;
constexpr uint8_t kGuardValue = 0xA5;
constexpr uintptr_t kProgressContext = 0x5EED;

// ---- what the host observes, when a replay records it ----

std::vector<Observation> *g_observations = nullptr;

bool recording() { return g_observations != nullptr; }

uint64_t fnv1a(const void *bytes, size_t size, uint64_t hash = 0xCBF29CE484222325ull) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

std::string hex64(uint64_t value) {
    std::string text(16, '0');
    for (size_t i = 16; i-- > 0; value >>= 4) text[i] = "0123456789abcdef"[value & 15];
    return text;
}

// Bytes as their length and hash: enough to tell two builds apart. Nothing
// when no replay records (the fuzzers spend no time hashing).
std::string blob(const void *bytes, size_t size) {
    if (!recording()) return {};
    return "n=" + std::to_string(size) + " " + hex64(fnv1a(bytes, size));
}

// ---- statuses and messages ----

std::string last_error() {
    char text[128];
    std::memset(text, 0x7F, sizeof text);
    FUZZ_CHECK(TSFLerror_string(text, sizeof text) == ST_OK);
    FUZZ_CHECK(std::memchr(text, 0, sizeof text) != nullptr);
    return text;
}

bool text_is(const std::string &text, std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) {
        if (text == testhost::message_text(id)) return true;
    }
    return false;
}

// Before each call: a known error that no entry point but TSFLprint stores,
// so a failure that stores no message of its own shows.
void mark_last_error() { TSFLprint(nullptr, nullptr); }

// The status is one the call may return, and a failure left its message.
void check_outcome(uint32_t status, std::initializer_list<uint32_t> allowed) {
    bool known = false;
    for (uint32_t s : allowed) known = known || s == status;
    FUZZ_CHECK(known);
    if (status == ST_OK) return;
    const std::string text = last_error();
    switch (status) {
        case ST_BADHANDLE:
            FUZZ_CHECK(text_is(text, {ERR_HANDLE}));
            break;
        case ST_NOMEM:
            FUZZ_CHECK(text_is(text, {ERR_NOMEM}));
            break;
        case ST_OPENFAIL:
            FUZZ_CHECK(text_is(text, {ERR_OPEN}));
            break;
        case ST_BADFILE:
            FUZZ_CHECK(text_is(text, {ERR_READ, ERR_EOF, ERR_HEADER, ERR_VERSION}));
            break;
        default:
            broken("a failure status without a message rule", __LINE__);
    }
}

// ---- the record between calls ----

struct RecordView {
    HGLOBAL lineBuf;
    uint32_t *pageOffsets;
    int32_t pageCount;
    int32_t curPage;
    uint32_t curRow;
    TSFLFILE file;
    uint32_t pixelStart;  // where the current page's pixel data begins
};

RecordView peek(TSFLIMAGE image) {
    const auto *record = static_cast<const PCXIMAGE *>(GlobalLock(static_cast<HGLOBAL>(image)));
    FUZZ_CHECK(record != nullptr);
    const RecordView view{
        record->hLineBuf,
        record->pageOffsets,
        record->pageCount,
        record->curPage,
        record->curRow,
        record->file,
        record->baseOffset + record->pageOffsets[record->curPage] + kPcxHeaderSize};
    GlobalUnlock(static_cast<HGLOBAL>(image));
    return view;
}

// Between calls the record and the line buffer are unlocked and the page
// table is locked once; the current page is one of the image's pages.
void check_idle(TSFLIMAGE image) {
    FUZZ_CHECK(blocks_lock_count(static_cast<HGLOBAL>(image)) == 0);
    const RecordView view = peek(image);
    if (view.lineBuf != nullptr) FUZZ_CHECK(blocks_lock_count(view.lineBuf) == 0);
    FUZZ_CHECK(view.pageOffsets != nullptr);
    FUZZ_CHECK(blocks_lock_count(GlobalHandle(view.pageOffsets)) == 1);
    FUZZ_CHECK(view.pageCount >= 1 && view.pageCount <= kDcxMaxPages);
    FUZZ_CHECK(view.curPage >= 0 && view.curPage < view.pageCount);
}

// ---- one run ----

// An image the host holds open, with what its last DIB header told.
struct HeldImage {
    TSFLIMAGE image = nullptr;
    uint32_t dibRowBytes = 0;
    uint32_t height = 0;
};

struct Run {
    Choices choices{};
    MemHost host;
    uintptr_t source = 0;
    // The image being driven; the calls below use these three fields.
    TSFLIMAGE image = nullptr;
    uint32_t dibRowBytes = 0;
    uint32_t height = 0;
    HeldImage other;                // a second image of the same stream, or none
    std::vector<TSFLIMAGE> closed;  // handles of images closed so far
    std::vector<void *> dibBlocks;  // handed to us as the host; freed at the end
    bool withFaults = false;
    bool openMayLeakHandle = false;  // a failing open that stored a handle anyway

    // Recording: the entry-point calls so far, the one last made, how much
    // of the host's call log is already recorded, and the file handles in
    // the order they first appeared (their values differ from run to run).
    uint32_t calls = 0;
    const char *entry = "start";
    size_t logRecorded = 0;
    std::vector<TSFLFILE> files;
    std::vector<TSFLIMAGE> handles;  // image handles, likewise
    std::string lastText;            // message text at the last record
    std::string progress;            // reports of the TSFLread_rows call under way
};

// The run under way, for the progress procedure (runs do not nest).
Run *g_run = nullptr;

void note(Run &run, const char *what, const std::string &value) {
    if (!recording()) return;
    g_observations->push_back(
        {"#" + std::to_string(run.calls) + " " + run.entry + " " + what, value});
}

uint32_t file_number(Run &run, TSFLFILE file) {
    if (file == 0) return 0;
    auto known = std::find(run.files.begin(), run.files.end(), file);
    if (known == run.files.end()) known = run.files.insert(run.files.end(), file);
    return static_cast<uint32_t>(known - run.files.begin()) + 1;
}

// The same for image handles: a handle the system hands out again keeps its
// number, so both builds' reuse of freed handles shows.
uint32_t handle_number(Run &run, TSFLIMAGE image) {
    auto known = std::find(run.handles.begin(), run.handles.end(), image);
    if (known == run.handles.end()) known = run.handles.insert(run.handles.end(), image);
    return static_cast<uint32_t>(known - run.handles.begin()) + 1;
}

// The host calls logged since the last record: how many of each kind, and
// a hash of every call's arguments and result.
std::string host_calls_since(Run &run) {
    const std::vector<testhost::Call> &log = run.host.log();
    uint32_t kinds[5] = {};
    uint64_t hash = fnv1a(nullptr, 0);
    for (size_t i = run.logRecorded; i < log.size(); ++i) {
        const testhost::Call &call = log[i];
        ++kinds[static_cast<size_t>(call.proc)];
        const int64_t fields[] = {static_cast<int64_t>(call.proc),
                                  file_number(run, call.file),
                                  call.source == run.source ? 1 : (call.source == 0 ? 0 : -1),
                                  call.mode,
                                  call.count,
                                  call.offset,
                                  call.origin,
                                  call.result};
        hash = fnv1a(fields, sizeof fields, hash);
    }
    run.logRecorded = log.size();
    return "open " + std::to_string(kinds[0]) + " close " + std::to_string(kinds[1]) + " read " +
           std::to_string(kinds[2]) + " seek " + std::to_string(kinds[3]) + " getc " +
           std::to_string(kinds[4]) + " " + hex64(hash);
}

// Records one entry-point call: its result, the message text stored for the
// thread by then, and the host calls it made. Returns the result.
uint32_t called(Run &run, const char *entry, uint32_t result) {
    if (!recording()) return result;
    ++run.calls;
    run.entry = entry;
    note(run, "result", std::to_string(result));
    // The text only when it changed, the host calls only when there were any.
    const std::string text = last_error();
    if (text != run.lastText) note(run, "error", '"' + text + '"');
    run.lastText = text;
    if (run.host.log().size() > run.logRecorded) note(run, "host", host_calls_since(run));
    return result;
}

void on_progress(uintptr_t context, uint32_t percent, uint32_t tag) {
    FUZZ_CHECK(context == kProgressContext);
    FUZZ_CHECK(percent <= 100);
    if (recording() && g_run != nullptr)
        g_run->progress += std::to_string(percent) + "%/" + std::to_string(tag) + " ";
}

void check_queries(Run &run, const uint8_t *data, size_t size) {
    Choices &ch = run.choices;
    uint8_t first[4] = {};
    std::memcpy(first, data, size < 4 ? size : 4);
    const uint32_t verified = TSFLverify_img(first);
    called(run, "TSFLverify_img", verified);
    FUZZ_CHECK(verified == 0 || verified == 1);
    FUZZ_CHECK(called(run, "TSFLverify_img", TSFLverify_img(nullptr)) == 0);
    const char *version = TSFLget_ver();
    FUZZ_CHECK(version != nullptr);
    called(run, "TSFLget_ver", 0);
    note(run, "text", version);

    // Option names and value into buffers of chosen sizes, guarded behind.
    const uint32_t room = ch.small(16);
    std::vector<uint8_t> buffer(room + kGuardBytes, kGuardValue);
    uint32_t size32 = room;
    const bool noBuffer = ch.small(8) == 1;
    uint32_t status =
        TSFLOptionNames(0, noBuffer ? nullptr : reinterpret_cast<char *>(buffer.data()), &size32);
    called(run, "TSFLOptionNames", status);
    note(run, "size", std::to_string(size32));
    note(run, "buffer", blob(buffer.data(), buffer.size()));
    FUZZ_CHECK(status == ST_OK || status == ST_NOMEM);
    if (status == ST_OK) FUZZ_CHECK(std::memcmp(buffer.data(), "EXTENSION", 10) == 0);
    if (status == ST_NOMEM) FUZZ_CHECK(size32 == 10);
    for (size_t i = room; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kGuardValue);

    std::string name = "EXTENSION";
    if (ch.small(4) == 1) name.assign(reinterpret_cast<const char *>(data), size < 12 ? size : 12);
    uint32_t type = 0;
    size32 = room;
    std::fill(buffer.begin(), buffer.end(), kGuardValue);
    status = TSFLOptionValue(0, name.c_str(), noBuffer ? nullptr : buffer.data(), &type, &size32);
    called(run, "TSFLOptionValue", status);
    note(run, "type size", std::to_string(type) + " " + std::to_string(size32));
    note(run, "buffer", blob(buffer.data(), buffer.size()));
    FUZZ_CHECK(status == ST_OK || status == ST_NOMEM || status == ST_NOTSUPPORTED);
    if (status == ST_OK) FUZZ_CHECK(std::memcmp(buffer.data(), "PCX", 4) == 0 && type == 256);
    for (size_t i = room; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kGuardValue);

    // The error text cut to a chosen size stays inside it.
    const uint32_t textRoom = ch.small(8);
    std::vector<char> text(textRoom + kGuardBytes, static_cast<char>(kGuardValue));
    status = TSFLerror_string(text.data(), textRoom);
    called(run, "TSFLerror_string", status);
    note(run, "buffer", blob(text.data(), text.size()));
    FUZZ_CHECK(status == ST_OK);
    for (size_t i = textRoom; i < text.size(); ++i)
        FUZZ_CHECK(text[i] == static_cast<char>(kGuardValue));

    status = TSFLset_ext(0, "PCX");
    called(run, "TSFLset_ext", status);
    FUZZ_CHECK(status == ST_OK);
    status = TSFLescape(nullptr, ch.byte(), nullptr);
    called(run, "TSFLescape", status);
    FUZZ_CHECK(status == ST_NOESCAPE);
    status = TSFLrender(nullptr, nullptr);
    called(run, "TSFLrender", status);
    FUZZ_CHECK(status == 0);
}

// The DIB header of the current page: the block's size fits its colour
// table, and only the five fields of IMAGEDESC change.
void build_dib_header(Run &run) {
    IMAGEDESC desc;
    std::memset(&desc, 0xCD, sizeof desc);
    const size_t blocks = blocks_live();
    mark_last_error();
    const uint32_t status = TSFLbuildDIBhead(run.image, &desc);
    called(run, "TSFLbuildDIBhead", status);
    note(run, "desc",
         std::to_string(desc.width) + " x " + std::to_string(desc.height) + " pages " +
             std::to_string(desc.pageCount) + " reserved " + std::to_string(desc.reserved));
    check_outcome(status, {ST_OK, ST_NOMEM, ST_BADFILE});
    // A colour table that could not be looked for (the seek to the pixel
    // data failed): no block handed over, the description written.
    if (status == ST_BADFILE) FUZZ_CHECK(text_is(last_error(), {ERR_READ}));
    for (uint8_t b : desc.hostHead) FUZZ_CHECK(b == 0xCD);
    for (uint8_t b : desc.hostMiddle) FUZZ_CHECK(b == 0xCD);
    FUZZ_CHECK(desc.reserved == 0);
    FUZZ_CHECK(desc.pageCount == peek(run.image).pageCount);
    if (status != ST_OK) {
        FUZZ_CHECK(blocks_live() == blocks);
        for (size_t i = 0; i < sizeof desc.dibHeader; ++i)
            FUZZ_CHECK(reinterpret_cast<const uint8_t *>(&desc.dibHeader)[i] == 0xCD);
        return;
    }

    run.dibBlocks.push_back(desc.dibHeader);
    BITMAPINFOHEADER info;
    std::memcpy(&info, desc.dibHeader, sizeof info);
    HGLOBAL block = GlobalHandle(desc.dibHeader);
    FUZZ_CHECK(block != nullptr);
    FUZZ_CHECK(GlobalSize(block) == sizeof info + 4 * SIZE_T{info.biClrUsed});
    note(run, "dib block", blob(desc.dibHeader, GlobalSize(block)));
    note(run, "dib locks", std::to_string(blocks_lock_count(block)));
    FUZZ_CHECK(info.biSize == 40 && info.biPlanes == 1);
    FUZZ_CHECK(info.biWidth == desc.width && info.biHeight == desc.height);

    const int64_t rowBytes = (int64_t{info.biWidth} * info.biBitCount + 31) / 32 * 4;
    run.dibRowBytes = static_cast<uint32_t>(rowBytes <= 0           ? 0
                                            : rowBytes > kMaxStride ? kMaxStride
                                                                    : rowBytes);
    run.height = static_cast<uint32_t>(info.biHeight > 0 ? info.biHeight : 0);
}

void position(Run &run) {
    Choices &ch = run.choices;
    uint32_t row = 0;
    switch (ch.small(4)) {
        case 0:
            row = 0;
            break;
        case 1:
            row = ch.below(run.height + 2);
            break;
        case 2:
            row = ch.small(8);
            break;
        default:
            row = ch.u32();
            break;
    }
    mark_last_error();
    const uint32_t status = TSFLset_row(run.image, row);
    called(run, "TSFLset_row", status);
    check_outcome(status, {ST_OK, ST_BADFILE});
}

uint32_t choose_stride(Run &run) {
    Choices &ch = run.choices;
    const uint32_t row = run.dibRowBytes;
    switch (ch.small(8)) {
        case 3: {
            const int64_t nearby = int64_t{row} + ch.small(9) - 4;
            return static_cast<uint32_t>(nearby < 0 ? 0 : nearby);
        }
        case 4:
            return ch.small(64);
        case 5:
            return ch.u16() % kMaxStride;
        case 6:
            return 0;
        case 7:
            return row / 2;
        default:
            return row;
    }
}

uint32_t choose_start_byte(Run &run) {
    Choices &ch = run.choices;
    switch (ch.small(8)) {
        case 1:
            return ch.small(16);
        case 2:
            return ch.below(run.dibRowBytes + 1);
        case 3:
            return ch.u32();
        default:
            return 0;
    }
}

// One TSFLread_rows call into a buffer of rows x stride bytes with guard
// bytes on both sides, checked afterwards.
void read_rows_once(Run &run) {
    Choices &ch = run.choices;
    const uint32_t rows = (ch.byte() + 2) % (kMaxRowsPerCall + 1);
    uint32_t stride = choose_stride(run);
    if (rows == 0 && ch.small(4) == 3) stride = ch.u32();  // no row, so any stride
    const uint32_t startByte = choose_start_byte(run);

    STATUSINFO info{};
    STATUSINFO *progress = &info;
    switch (ch.small(4)) {
        case 1:
            progress = nullptr;
            break;
        case 2:
            info.callback = on_progress;
            info.threshold = ch.u16() % 4096;
            info.totalBytes = ch.flag() ? 0 : ch.u16();
            info.context = kProgressContext;
            break;
        default:
            break;  // counts only, no reports
    }

    const size_t inner = size_t{rows} * stride;
    std::vector<uint8_t> buffer(inner + 2 * kGuardBytes, kGuardValue);
    mark_last_error();
    run.progress.clear();
    const uint32_t status =
        TSFLread_rows(run.image, buffer.data() + kGuardBytes, rows, stride, startByte, progress);
    called(run, "TSFLread_rows", status);
    note(run, "rows", blob(buffer.data(), buffer.size()));
    note(run, "progress",
         run.progress + "done " + std::to_string(info.doneBytes) + " since " +
             std::to_string(info.sinceReport));
    check_outcome(status, {ST_OK, ST_BADFILE, ST_NOMEM});
    for (size_t i = 0; i < kGuardBytes; ++i) {
        FUZZ_CHECK(buffer[i] == kGuardValue);
        FUZZ_CHECK(buffer[kGuardBytes + inner + i] == kGuardValue);
    }
    check_idle(run.image);
}

// Rows read after positioning to a row equal the same rows read on from the
// page's first row: skipping consumes exactly the packets decoding does.
// Positioning moves on from rows just read, or seeks back when it must.
void check_positioning_agrees(Run &run) {
    // The seeks to the pixel data go unchecked; the host refuses positions
    // past 31 bits, so such a page is not positioned at all.
    if (static_cast<int32_t>(peek(run.image).pixelStart) < 0) return;
    Choices &ch = run.choices;
    const uint32_t before = ch.small(3);
    const uint32_t first = ch.small(8);
    const uint32_t rows = 1 + ch.small(3);
    const uint32_t stride = choose_stride(run);
    const uint32_t startByte = choose_start_byte(run);
    const size_t bytes = size_t{rows} * stride;

    std::vector<uint8_t> positioned(bytes, 0x5A);
    FUZZ_CHECK(called(run, "TSFLset_row", TSFLset_row(run.image, 0)) == ST_OK);
    if (called(run, "TSFLread_rows",
               TSFLread_rows(run.image, positioned.data(), before, 0, 0, nullptr)) != ST_OK)
        return;
    if (called(run, "TSFLset_row", TSFLset_row(run.image, first)) != ST_OK) return;
    const uint32_t status =
        called(run, "TSFLread_rows",
               TSFLread_rows(run.image, positioned.data(), rows, stride, startByte, nullptr));
    note(run, "rows", blob(positioned.data(), positioned.size()));
    if (status != ST_OK) return;

    // From row 0 in one call: the last rows decoded fill the buffer's start.
    std::vector<uint8_t> continued(size_t{first + rows} * stride, 0x5A);
    FUZZ_CHECK(called(run, "TSFLset_row", TSFLset_row(run.image, 0)) == ST_OK);
    FUZZ_CHECK(called(run, "TSFLread_rows",
                      TSFLread_rows(run.image, continued.data(), first + rows, stride, startByte,
                                    nullptr)) == ST_OK);
    note(run, "rows", blob(continued.data(), continued.size()));
    FUZZ_CHECK(bytes == 0 || std::memcmp(positioned.data(), continued.data(), bytes) == 0);
    check_idle(run.image);
}

// A careless host's null addresses: ST_BADPTR, no message stored, and
// nothing else happens (no host call, no block, the position unchanged).
void check_null_addresses(Run &run) {
    const RecordView before = peek(run.image);
    const size_t blocks = blocks_live();
    const size_t hostCalls = run.host.log().size() + run.host.getc_count();
    const std::string marker = testhost::message_text(ERR_PRINT);
    const auto expect_bad_pointer = [&](const char *entry, uint32_t status) {
        FUZZ_CHECK(called(run, entry, status) == ST_BADPTR);
        FUZZ_CHECK(last_error() == marker);
    };
    mark_last_error();
    expect_bad_pointer("TSFLget_page", TSFLget_page(run.image, nullptr));
    expect_bad_pointer("TSFLbuildDIBhead", TSFLbuildDIBhead(run.image, nullptr));
    expect_bad_pointer("TSFLread_rows", TSFLread_rows(run.image, nullptr, 1, 16, 0, nullptr));
    TSFLIMAGE unset = reinterpret_cast<TSFLIMAGE>(uintptr_t{0x0DDBA11});
    expect_bad_pointer("TSFLinit_image",
                       TSFLinit_image(run.source, nullptr, 0, 0, 0, &MemHost::procs));
    expect_bad_pointer("TSFLinit_image", TSFLinit_image(run.source, &unset, 0, 0, 0, nullptr));
    // A table without one of the procedures the filter calls (write it never calls).
    for (int slot = 0; slot < 5; ++slot) {
        IOPROCS partial = MemHost::procs;
        if (slot == 0) partial.open = nullptr;
        if (slot == 1) partial.close = nullptr;
        if (slot == 2) partial.read = nullptr;
        if (slot == 3) partial.seek = nullptr;
        if (slot == 4) partial.getc = nullptr;
        expect_bad_pointer("TSFLinit_image", TSFLinit_image(run.source, &unset, 0, 0, 0, &partial));
    }
    FUZZ_CHECK(unset == reinterpret_cast<TSFLIMAGE>(uintptr_t{0x0DDBA11}));

    const RecordView after = peek(run.image);
    FUZZ_CHECK(after.curPage == before.curPage && after.curRow == before.curRow);
    FUZZ_CHECK(after.lineBuf == before.lineBuf && after.file == before.file);
    FUZZ_CHECK(blocks_live() == blocks);
    FUZZ_CHECK(run.host.log().size() + run.host.getc_count() == hostCalls);
    check_idle(run.image);
}

void keep_and_reopen(Run &run) {
    mark_last_error();
    check_outcome(called(run, "TSFLclose_keep", TSFLclose_keep(run.image)), {ST_OK});
    FUZZ_CHECK(peek(run.image).file == 0);
    if (run.choices.small(4) == 3)
        check_outcome(called(run, "TSFLclose_keep", TSFLclose_keep(run.image)), {ST_OK});
    // A failed reopen is tried once more, as a host would.
    for (int attempt = 0; attempt < 2; ++attempt) {
        mark_last_error();
        const uint32_t status = called(run, "TSFLopen", TSFLopen(run.image));
        check_outcome(status, {ST_OK, ST_OPENFAIL});
        if (status == ST_OK) break;
    }
    check_idle(run.image);
}

void visit_page(Run &run, uint32_t visit) {
    Choices &ch = run.choices;
    if (visit > 0 || ch.small(4) == 1) {
        const int32_t count = peek(run.image).pageCount;
        int32_t page =
            static_cast<int32_t>(ch.below(static_cast<uint32_t>(count) + 2)) - 1;  // -1 .. count
        if (ch.small(16) == 15) page = static_cast<int32_t>(ch.u32());
        mark_last_error();
        check_outcome(called(run, "TSFLset_page", TSFLset_page(run.image, page)),
                      {ST_OK, ST_BADFILE, ST_NOMEM});
        check_idle(run.image);
    }
    int32_t current = -1;
    FUZZ_CHECK(called(run, "TSFLget_page", TSFLget_page(run.image, &current)) == ST_OK);
    note(run, "page", std::to_string(current));
    FUZZ_CHECK(current == peek(run.image).curPage);

    build_dib_header(run);
    check_idle(run.image);
    position(run);
    check_idle(run.image);
    const uint32_t calls = 1 + ch.small(kMaxReadCalls);
    for (uint32_t call = 0; call < calls; ++call) {
        read_rows_once(run);
        if (ch.small(16) == 7) keep_and_reopen(run);
    }
    if (!run.withFaults && ch.small(4) == 2) check_positioning_agrees(run);
}

// Entry points given the handle 0 fail alike and touch nothing.
void expect_bad_handle(Run &run, const char *entry, uint32_t status) {
    check_outcome(called(run, entry, status), {ST_BADHANDLE});
}

void check_zero_handle(Run &run) {
    IMAGEDESC desc;
    std::memset(&desc, 0xCD, sizeof desc);
    int32_t page = -7;
    mark_last_error();
    expect_bad_handle(run, "TSFLset_row", TSFLset_row(nullptr, 1));
    mark_last_error();
    expect_bad_handle(run, "TSFLread_rows", TSFLread_rows(nullptr, nullptr, 1, 1, 0, nullptr));
    mark_last_error();
    expect_bad_handle(run, "TSFLbuildDIBhead", TSFLbuildDIBhead(nullptr, &desc));
    mark_last_error();
    expect_bad_handle(run, "TSFLset_page", TSFLset_page(nullptr, 0));
    mark_last_error();
    expect_bad_handle(run, "TSFLget_page", TSFLget_page(nullptr, &page));
    mark_last_error();
    expect_bad_handle(run, "TSFLclose_keep", TSFLclose_keep(nullptr));
    mark_last_error();
    expect_bad_handle(run, "TSFLopen", TSFLopen(nullptr));
    mark_last_error();
    expect_bad_handle(run, "TSFLclose_image", TSFLclose_image(nullptr));
    mark_last_error();
    expect_bad_handle(run, "TSFLimg_name", TSFLimg_name(nullptr, nullptr));
    FUZZ_CHECK(page == -7);
    for (size_t i = 0; i < sizeof desc; ++i)
        FUZZ_CHECK(reinterpret_cast<const uint8_t *>(&desc)[i] == 0xCD);
    FUZZ_CHECK(called(run, "TSFLerror_string", TSFLerror_string(nullptr, 16)) == ST_OK);
}

// Arms the host's I/O faults and the allocation failure the input asks for.
void arm_faults(Run &run, size_t size) {
    Choices &ch = run.choices;
    const uint8_t which = ch.byte();
    if (which & 1) run.host.short_read(ch.small(6), ch.below(200));
    if (which & 2) {
        static const int32_t kResults[] = {0, -1, 2, 1};
        const int32_t result = kResults[ch.small(4)];
        const bool stores = ch.flag();
        run.host.fail_open(ch.small(4), result, stores);
        run.openMayLeakHandle = stores && result != 1;
    }
    if (which & 4) {
        uint32_t landAt = testhost::kSeekFailed;
        switch (ch.small(4)) {
            case 1:
                landAt = 0;
                break;
            case 2:
                landAt = static_cast<uint32_t>(ch.below(static_cast<uint32_t>(size) + 1));
                break;
            case 3:
                landAt = ch.u32();
                break;
            default:
                break;
        }
        run.host.misplace_seek(ch.small(10), landAt);
    }
    if (which & 8) run.host.getc_limit(ch.below(static_cast<uint32_t>(size) + 1));
    if (which & 16) blocks_fail_nth_allocation(1 + ch.small(8));
}

// Opens an image of the run's stream on a file handle of its own; null when
// the filter refuses it (the file is then closed again and no handle
// reaches the host).
TSFLIMAGE open_image(Run &run, uint32_t base, uint32_t length) {
    const size_t filesOpen = run.host.open_count();
    const TSFLFILE file = run.host.open_source(run.source);
    void *const unset = reinterpret_cast<void *>(uintptr_t{0x0DDBA11});
    TSFLIMAGE image = unset;
    mark_last_error();
    const uint32_t status =
        called(run, "TSFLinit_image",
               TSFLinit_image(run.source, &image, file, base, length, &MemHost::procs));
    note(run, "handle",
         image == unset     ? "unset"
         : image == nullptr ? "null"
                            : "#" + std::to_string(handle_number(run, image)));
    check_outcome(status, {ST_OK, ST_BADFILE, ST_NOMEM});
    if (status != ST_OK) {
        FUZZ_CHECK(image == unset || image == nullptr);
        FUZZ_CHECK(run.host.open_count() == filesOpen);
        return nullptr;
    }
    check_idle(image);
    char name[64];
    std::memset(name, 0, sizeof name);
    FUZZ_CHECK(called(run, "TSFLimg_name", TSFLimg_name(image, name)) == ST_OK);
    note(run, "name", blob(name, sizeof name));
    FUZZ_CHECK(called(run, "TSFLescape", TSFLescape(image, 0, nullptr)) == ST_NOESCAPE);
    return image;
}

void switch_images(Run &run) {
    std::swap(run.image, run.other.image);
    std::swap(run.dibRowBytes, run.other.dibRowBytes);
    std::swap(run.height, run.other.height);
}

void close_image(Run &run, TSFLIMAGE image) {
    mark_last_error();
    check_outcome(called(run, "TSFLclose_image", TSFLclose_image(image)), {ST_OK});
    run.closed.push_back(image);
}

bool held(const Run &run, TSFLIMAGE image) {
    return image != nullptr && (image == run.image || image == run.other.image);
}

// A handle-taking entry point given the handle of an image closed earlier.
// The system hands freed handles out again, so the handle may name another
// block by now (a DIB header, another image's line buffer or page table):
// the call fails the handle test and touches nothing, neither that block
// nor the host's memory, and calls no host procedure.
void call_with_closed_handle(Run &run) {
    Choices &ch = run.choices;
    if (run.closed.empty()) return;
    const uint32_t which = ch.small(10);
    if (which == 0) return;
    const TSFLIMAGE stale = run.closed[ch.below(static_cast<uint32_t>(run.closed.size()))];
    if (held(run, stale)) return;  // handed out again as an image we hold: not stale

    const HGLOBAL block = static_cast<HGLOBAL>(stale);
    const int locks = blocks_lock_count(block);
    const size_t blocks = blocks_live();
    const size_t hostCalls = run.host.log().size() + run.host.getc_count();
    IMAGEDESC desc;
    std::memset(&desc, 0xCD, sizeof desc);
    uint8_t bytes[64];
    std::memset(bytes, 0xCD, sizeof bytes);
    int32_t page = -7;
    uint32_t status = 0;
    const char *entry = "";
    mark_last_error();
    switch (which) {
        case 1:
            entry = "TSFLset_row";
            status = TSFLset_row(stale, ch.small(4));
            break;
        case 2:
            entry = "TSFLread_rows";
            status = TSFLread_rows(stale, bytes, 1 + ch.small(4), 16, 0, nullptr);
            break;
        case 3:
            entry = "TSFLbuildDIBhead";
            status = TSFLbuildDIBhead(stale, &desc);
            break;
        case 4:
            entry = "TSFLset_page";
            status = TSFLset_page(stale, static_cast<int32_t>(ch.small(3)));
            break;
        case 5:
            entry = "TSFLget_page";
            status = TSFLget_page(stale, &page);
            break;
        case 6:
            entry = "TSFLclose_keep";
            status = TSFLclose_keep(stale);
            break;
        case 7:
            entry = "TSFLopen";
            status = TSFLopen(stale);
            break;
        case 8:
            entry = "TSFLimg_name";
            status = TSFLimg_name(stale, reinterpret_cast<char *>(bytes));
            break;
        default:
            entry = "TSFLclose_image";
            status = TSFLclose_image(stale);
            break;
    }
    check_outcome(called(run, entry, status), {ST_BADHANDLE});
    // What the handle names by now: nothing (-1) or a block handed out again.
    note(run, "handle",
         "#" + std::to_string(handle_number(run, stale)) + " locks " + std::to_string(locks));
    FUZZ_CHECK(blocks_lock_count(block) == locks);
    FUZZ_CHECK(blocks_live() == blocks);
    FUZZ_CHECK(run.host.log().size() + run.host.getc_count() == hostCalls);
    FUZZ_CHECK(page == -7);
    for (size_t i = 0; i < sizeof desc; ++i)
        FUZZ_CHECK(reinterpret_cast<const uint8_t *>(&desc)[i] == 0xCD);
    for (uint8_t b : bytes) FUZZ_CHECK(b == 0xCD);
    if (run.image != nullptr) check_idle(run.image);
    if (run.other.image != nullptr) check_idle(run.other.image);
}

int run_sequence(const uint8_t *data, size_t size, bool withFaults) {
    const size_t blocksBefore = blocks_live();
    {
        Run run;
        run.choices = Choices{data, size};
        run.withFaults = withFaults;
        run.host.logGetcCalls = recording();
        g_run = &run;
        Choices &ch = run.choices;
        check_queries(run, data, size);

        // The image at the start of the stream, or now and then further in.
        uint32_t base = 0;
        uint32_t length = 0;
        if (ch.small(8) == 5) {
            base = ch.below(size < 64 ? static_cast<uint32_t>(size) + 1 : 64);
            length = ch.flag() ? ch.u16() : static_cast<uint32_t>(size) - base;
        }
        run.source = run.host.add_stream(std::vector<uint8_t>(data, data + size));
        if (withFaults) arm_faults(run, size);

        run.image = open_image(run, base, length);
        if (run.image != nullptr) {
            // Now and then a second image of the same stream, driven in turns
            // with the first; either may be closed early, and its handle then
            // comes back to entry points later.
            if (ch.small(4) == 1) run.other.image = open_image(run, base, length);
            const uint32_t visits = 1 + ch.small(kMaxVisits);
            for (uint32_t visit = 0; visit < visits; ++visit) {
                if (run.other.image != nullptr && ch.small(4) == 3) switch_images(run);
                visit_page(run, visit);
                if (run.other.image != nullptr && ch.small(8) == 5) {
                    close_image(run, run.other.image);
                    run.other = HeldImage{};
                    // Another image may get the freed handles.
                    if (ch.small(4) == 2) run.other.image = open_image(run, base, length);
                }
                call_with_closed_handle(run);
            }
            check_null_addresses(run);
            keep_and_reopen(run);
            read_rows_once(run);
            call_with_closed_handle(run);
            close_image(run, run.image);
            run.image = nullptr;
            if (run.other.image != nullptr) close_image(run, run.other.image);
            run.other = HeldImage{};
        }
        call_with_closed_handle(run);
        check_zero_handle(run);

        for (void *address : run.dibBlocks) FUZZ_CHECK(blocks_release_dib(address));
        call_with_closed_handle(run);
        blocks_fail_nth_allocation(0);
        FUZZ_CHECK(run.host.zero_handle_calls() == 0);
        FUZZ_CHECK(run.host.closed_handle_calls() == 0);
        FUZZ_CHECK(run.host.foreign_handle_calls() == 0);
        if (!run.openMayLeakHandle) FUZZ_CHECK(run.host.open_count() == 0);
        run.entry = "end";
        note(run, "open files", std::to_string(run.host.open_count()));
        note(run, "live blocks", std::to_string(blocks_live() - blocksBefore));
        g_run = nullptr;
    }
    FUZZ_CHECK(blocks_live() == blocksBefore);
    return 0;
}

}  // namespace

int run_decode(const uint8_t *data, size_t size) { return run_sequence(data, size, false); }

int run_faults(const uint8_t *data, size_t size) { return run_sequence(data, size, true); }

void fuzz_set_input_name(const char *name) { g_inputName = name; }

void fuzz_observe_into(std::vector<Observation> *out) { g_observations = out; }
