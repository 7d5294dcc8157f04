/*
 * memhost.cpp - memory-backed streams behind the IOPROCS table.
 */
#include "memhost.h"

#include <algorithm>
#include <cstring>

namespace testhost {

namespace {

// add_stream and new_handle put these marks in their records and the host's destructor clears
// them. The procedures compare them before they trust a source or handle to name a host.
constexpr uint32_t kSlotMagic = 0x534C4F54u;                     // "SLOT"
constexpr uint32_t kFileMagic = 0x46494C45u;                     // "FILE"
constexpr int64_t kMaxPosition = int64_t{TSFL_SEEK_FAILED} - 1;  // the last is the failure value

// The live hosts of this thread, oldest first; the last one takes the calls
// that name no host.
thread_local std::vector<MemHost *> tLiveHosts;

Call make_call(Proc proc, TSFLFILE file) {
    Call call{};
    call.proc = proc;
    call.file = file;
    return call;
}

// The record behind a non-zero handle, or null when it is none of ours.
MemHost::OpenFile *file_record(TSFLFILE file) {
    // A handle is the address of its record, and the mark is read through it. A foreign handle in
    // a test must therefore point at readable memory, not be an arbitrary number.
    auto *record = reinterpret_cast<MemHost::OpenFile *>(file);
    return record->magic == kFileMagic ? record : nullptr;
}

// Routes a call whose handle names no host to the thread's current host.
void report_unrouted(const Call &call, bool foreign) {
    // With no live host on this thread the call is not recorded anywhere.
    if (MemHost *host = MemHost::current()) host->note_bad_handle(call, foreign);
}

// A source is the address of a slot, and the slot names the host that takes the call. On the early
// returns `*file` is left as it was.
int32_t proc_open(uintptr_t source, int32_t mode, TSFLFILE *file) {
    Call call = make_call(Proc::Open, 0);
    call.source = source;
    call.mode = mode;
    if (source == 0) {
        report_unrouted(call, false);
        return 0;
    }
    auto *slot = reinterpret_cast<MemHost::Slot *>(source);
    if (slot->magic != kSlotMagic) {
        report_unrouted(call, true);
        return 0;
    }
    return slot->host->do_open(source, mode, file);
}

void proc_close(TSFLFILE file) {
    Call call = make_call(Proc::Close, file);
    if (file == 0) return report_unrouted(call, false);
    // A closed handle still has its mark, so a second close reaches the host and counts there as a
    // closed handle, not as a foreign one.
    MemHost::OpenFile *record = file_record(file);
    if (!record) return report_unrouted(call, true);
    record->host->do_close(file);
}

uint32_t proc_read(TSFLFILE file, void *buffer, uint32_t count) {
    Call call = make_call(Proc::Read, file);
    call.count = count;
    if (file == 0) {
        report_unrouted(call, false);
        return 0;
    }
    MemHost::OpenFile *record = file_record(file);
    if (!record) {
        report_unrouted(call, true);
        return 0;
    }
    return record->host->do_read(file, buffer, count);
}

uint32_t proc_seek(TSFLFILE file, int32_t offset, int32_t origin) {
    Call call = make_call(Proc::Seek, file);
    call.offset = offset;
    call.origin = origin;
    // Set before the checks, because a bad handle's call is logged as it stands and must show the
    // failure value, not 0.
    call.result = kSeekFailed;
    if (file == 0) {
        report_unrouted(call, false);
        return kSeekFailed;
    }
    MemHost::OpenFile *record = file_record(file);
    if (!record) {
        report_unrouted(call, true);
        return kSeekFailed;
    }
    return record->host->do_seek(file, offset, origin);
}

int32_t proc_getc(TSFLFILE file) {
    Call call = make_call(Proc::Getc, file);
    call.result = -1;
    if (file == 0) {
        report_unrouted(call, false);
        return -1;
    }
    MemHost::OpenFile *record = file_record(file);
    if (!record) {
        report_unrouted(call, true);
        return -1;
    }
    return record->host->do_getc(file);
}

}  // namespace

// ---- MemStream ----

uint32_t MemStream::seek(int32_t offset, int32_t origin) {
    int64_t base = 0;
    switch (origin) {
        case TSFL_SEEK_SET:
            base = 0;
            break;
        case TSFL_SEEK_CUR:
            base = pos;
            break;
        case TSFL_SEEK_END:
            base = static_cast<int64_t>(bytes.size());
            break;
        default:
            return kSeekFailed;
    }
    // Added in 64 bits, so a large position plus a large offset cannot wrap before the range
    // check.
    const int64_t target = base + offset;
    // A refused seek leaves pos alone. A target past the end is accepted, and reads there give
    // nothing.
    if (target < 0 || target > kMaxPosition) return kSeekFailed;
    pos = target;
    return static_cast<uint32_t>(target);
}

uint32_t MemStream::read(void *buffer, uint32_t count) {
    const int64_t size = static_cast<int64_t>(bytes.size());
    // After a seek past the end size - pos would be negative, and the cast below would turn it
    // into a huge count, so this test must come first.
    if (pos >= size || count == 0 || buffer == nullptr) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, size - pos));
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    return n;
}

int32_t MemStream::getc() {
    if (pos >= static_cast<int64_t>(bytes.size())) return -1;
    return bytes[static_cast<size_t>(pos++)];
}

// ---- MemHost: set-up ----

const IOPROCS MemHost::procs = {proc_open, proc_close, proc_read, nullptr, proc_seek, proc_getc};

// The newest host becomes current, so a host made inside another's lifetime takes the calls that
// name none until it is destroyed.
MemHost::MemHost() { tLiveHosts.push_back(this); }

MemHost::~MemHost() {
    for (OpenFile &file : files_) file.magic = 0;
    for (Slot &slot : slots_) slot.magic = 0;
    // Searched for rather than popped, since hosts need not be destroyed in reverse order. A host
    // destroyed on another thread is not in that thread's list.
    auto it = std::find(tLiveHosts.begin(), tLiveHosts.end(), this);
    if (it != tLiveHosts.end()) tLiveHosts.erase(it);
}

MemHost *MemHost::current() { return tLiveHosts.empty() ? nullptr : tLiveHosts.back(); }

uintptr_t MemHost::add_stream(std::vector<uint8_t> bytes) {
    slots_.push_back(Slot{kSlotMagic, this, MemStream{std::move(bytes), 0}});
    // The element's address serves as the source, so slots_ must not move its elements when it
    // grows. The same holds for files_ and the handles.
    return reinterpret_cast<uintptr_t>(&slots_.back());
}

OpenedStream MemHost::open_stream(std::vector<uint8_t> bytes) {
    const uintptr_t source = add_stream(std::move(bytes));
    // Opens without do_open, so a test's set-up is neither logged nor counted against an open
    // fault.
    return OpenedStream{source, open_source(source)};
}

TSFLFILE MemHost::open_source(uintptr_t source) {
    for (Slot &slot : slots_) {
        // Compares addresses only, so an unknown source gives 0 without being dereferenced.
        if (reinterpret_cast<uintptr_t>(&slot) == source) return new_handle(&slot);
    }
    return 0;
}

TSFLFILE MemHost::new_handle(Slot *slot) {
    // The position belongs to the slot, not to the handle: opening a source again also rewinds the
    // handles already open on it.
    slot->stream.pos = 0;
    files_.push_back(OpenFile{kFileMagic, this, slot, true});
    return reinterpret_cast<TSFLFILE>(&files_.back());
}

// Nothing is checked here: the source must come from add_stream or open_stream of a live host.
MemStream &MemHost::stream(uintptr_t source) { return reinterpret_cast<Slot *>(source)->stream; }

// Finds the stream of a closed handle too, so a test can look at the position after the close.
MemStream *MemHost::stream_of(TSFLFILE file) {
    for (OpenFile &record : files_) {
        if (reinterpret_cast<TSFLFILE>(&record) == file) return &record.slot->stream;
    }
    return nullptr;
}

bool MemHost::is_open(TSFLFILE file) const {
    for (const OpenFile &record : files_) {
        if (reinterpret_cast<TSFLFILE>(&record) == file) return record.open;
    }
    return false;
}

size_t MemHost::open_count() const {
    return static_cast<size_t>(std::count_if(files_.begin(), files_.end(),
                                             [](const OpenFile &record) { return record.open; }));
}

// ---- MemHost: the log ----

std::vector<Call> MemHost::calls(Proc proc) const {
    std::vector<Call> out;
    for (const Call &call : calls_) {
        if (call.proc == proc) out.push_back(call);
    }
    return out;
}

size_t MemHost::count(Proc proc) const {
    // Getc has its own counter because its calls are normally left out of the log.
    if (proc == Proc::Getc) return static_cast<size_t>(getcCalls_);
    return static_cast<size_t>(std::count_if(
        calls_.begin(), calls_.end(), [proc](const Call &call) { return call.proc == proc; }));
}

std::vector<std::pair<int32_t, int32_t>> MemHost::seeks() const {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const Call &call : calls_) {
        if (call.proc == Proc::Seek) out.emplace_back(call.offset, call.origin);
    }
    return out;
}

// Faults, open handles and stream positions stay as they are; only the records of past calls go.
void MemHost::clear_log() {
    calls_.clear();
    getcCalls_ = 0;
    zeroHandleCalls_ = 0;
    closedHandleCalls_ = 0;
    foreignHandleCalls_ = 0;
}

void MemHost::note_bad_handle(const Call &call, bool foreign) {
    if (foreign) {
        ++foreignHandleCalls_;
    } else {
        ++zeroHandleCalls_;
    }
    // A getc on a bad handle is logged even when logGetcCalls is off.
    if (call.proc == Proc::Getc) ++getcCalls_;
    calls_.push_back(call);
}

// ---- MemHost: faults ----

bool MemHost::Fault::hits() {
    if (!armed) return false;
    // Counts the calls since the fault was set. With nth 2 only the second call is hit, and with
    // nth 0 each one; a fault that has passed its call stays armed without effect.
    ++seen;
    return nth == 0 || seen == nth;
}

void MemHost::short_read(uint32_t nth, uint32_t maxBytes) {
    readFault_ = Fault{true, nth, 0};
    readMax_ = maxBytes;
}

void MemHost::fail_open(uint32_t nth, int32_t result, bool storeHandle) {
    openFault_ = Fault{true, nth, 0};
    openResult_ = result;
    openStores_ = storeHandle;
}

void MemHost::misplace_seek(uint32_t nth, uint32_t landAt) {
    seekFault_ = Fault{true, nth, 0};
    seekLandAt_ = landAt;
}

void MemHost::getc_limit(uint64_t bytes) {
    getcLimited_ = true;
    getcLeft_ = bytes;
}

void MemHost::clear_faults() {
    // The values that go with the faults keep their last setting, which is not looked at while
    // nothing is armed.
    readFault_ = Fault{};
    openFault_ = Fault{};
    seekFault_ = Fault{};
    getcLimited_ = false;
}

// ---- MemHost: the procedures ----

MemHost::OpenFile *MemHost::usable(const Call &call) {
    // No mark is checked here: the table's procedures have done so before they call the host.
    auto *record = reinterpret_cast<OpenFile *>(call.file);
    if (record->open) return record;
    // A call on a closed handle ends here, before the fault counters, so it does not use up the
    // nth call of a fault.
    ++closedHandleCalls_;
    if (call.proc == Proc::Getc) ++getcCalls_;
    calls_.push_back(call);
    return nullptr;
}

int32_t MemHost::do_open(uintptr_t source, int32_t mode, TSFLFILE *file) {
    Call call = make_call(Proc::Open, 0);
    call.source = source;
    call.mode = mode;
    if (file == nullptr) {
        // A null result pointer is counted with the zero handles, and it returns before the open
        // fault counts the call.
        note_bad_handle(call, false);
        return 0;
    }
    Slot *slot = reinterpret_cast<Slot *>(source);
    if (openFault_.hits()) {
        // The handle and the result are independent, so a test can have a failing result with an
        // open handle, or a result of 1 with none.
        if (openStores_) {
            *file = new_handle(slot);
            call.file = *file;
        }
        call.result = openResult_;
    } else {
        *file = new_handle(slot);
        call.file = *file;
        call.result = 1;
    }
    calls_.push_back(call);
    return static_cast<int32_t>(call.result);
}

void MemHost::do_close(TSFLFILE file) {
    Call call = make_call(Proc::Close, file);
    OpenFile *record = usable(call);
    if (!record) return;
    record->open = false;
    calls_.push_back(call);
}

uint32_t MemHost::do_read(TSFLFILE file, void *buffer, uint32_t count) {
    Call call = make_call(Proc::Read, file);
    call.count = count;
    OpenFile *record = usable(call);
    if (!record) return 0;
    // The fault can only lower the count: with a limit of 5, a read of 4 still gets 4.
    const uint32_t allowed = readFault_.hits() ? std::min(count, readMax_) : count;
    const uint32_t delivered = record->slot->stream.read(buffer, allowed);
    call.result = delivered;
    calls_.push_back(call);
    return delivered;
}

uint32_t MemHost::do_seek(TSFLFILE file, int32_t offset, int32_t origin) {
    Call call = make_call(Proc::Seek, file);
    call.offset = offset;
    call.origin = origin;
    call.result = kSeekFailed;
    OpenFile *record = usable(call);
    if (!record) return kSeekFailed;
    uint32_t position = kSeekFailed;
    if (seekFault_.hits()) {
        // Landing at kSeekFailed means a plain failure: the position stays and the caller gets the
        // failure value. Any other value is taken as the new position, whatever offset and origin
        // asked for.
        if (seekLandAt_ != kSeekFailed) {
            record->slot->stream.pos = seekLandAt_;
            position = seekLandAt_;
        }
    } else {
        position = record->slot->stream.seek(offset, origin);
    }
    call.result = position;
    calls_.push_back(call);
    return position;
}

int32_t MemHost::do_getc(TSFLFILE file) {
    Call call = make_call(Proc::Getc, file);
    call.result = -1;
    OpenFile *record = usable(call);
    if (!record) return -1;
    ++getcCalls_;
    int32_t value = -1;
    // Once the limit is used up the stream is not touched, so its position shows how many bytes
    // were really taken.
    if (!getcLimited_ || getcLeft_ > 0) {
        value = record->slot->stream.getc();
        // Only delivered bytes use up the limit; a -1 at the end of the stream does not.
        if (getcLimited_ && value >= 0) --getcLeft_;
    }
    if (logGetcCalls) {
        call.result = value;
        calls_.push_back(call);
    }
    return value;
}

}  // namespace testhost
