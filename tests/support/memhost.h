/*
 * memhost.h - a memory-backed host for the filter's IOPROCS table.
 *
 * Streams are byte vectors. The procedures of MemHost::procs find their host
 * through the file handle (the address of an open-file record) or, for open,
 * through the source id (the address of a stream slot), so one static table
 * serves every host. Every call is logged, faults can be armed per call, and
 * bad handles are counted instead of dereferenced.
 *
 * A host and its streams are used from one thread at a time, and a host is
 * destroyed on the thread that created it. Handles and source ids stay valid
 * (closed handles stay recognisable) until the host is destroyed.
 */
#ifndef TSFL_TESTHOST_MEMHOST_H
#define TSFL_TESTHOST_MEMHOST_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "../../include/tsfl.h"

namespace testhost {

constexpr uint32_t kSeekFailed = TSFL_SEEK_FAILED;

// A file-like byte stream. The position may lie past the end; reads there
// deliver nothing. Positions beyond 32 bits are refused like negative ones.
struct MemStream {
    std::vector<uint8_t> bytes;
    int64_t pos = 0;

    // origin TSFL_SEEK_SET, _CUR or _END; new position, or kSeekFailed
    // without moving for a negative (or > 0xFFFFFFFE) target or a bad origin.
    uint32_t seek(int32_t offset, int32_t origin);
    // Delivers min(count, bytes left) and moves past them.
    uint32_t read(void *buffer, uint32_t count);
    // The next byte, or -1 at the end.
    int32_t getc();
};

enum class Proc : uint8_t { Open, Close, Read, Seek, Getc };

// One logged call. Fields a procedure does not take stay 0.
struct Call {
    Proc proc;
    TSFLFILE file;     // the handle passed (open: the handle stored, or 0)
    uintptr_t source;  // open
    int32_t mode;      // open
    uint32_t count;    // read: bytes asked for
    int32_t offset;    // seek
    int32_t origin;    // seek
    int64_t result;    // open: return value; read: bytes delivered;
                       // seek: position returned; getc: value; close: 0
};

// The source id and open handle of a stream registered by open_stream.
struct OpenedStream {
    uintptr_t source;
    TSFLFILE file;
};

class MemHost {
public:
    // The table to hand to TSFLinit_image; the write slot is null.
    static const IOPROCS procs;

    MemHost();
    ~MemHost();
    MemHost(const MemHost &) = delete;
    MemHost &operator=(const MemHost &) = delete;

    // --- streams and handles (none of these is logged) ---
    // Registers a stream; the result is its source id (never 0).
    uintptr_t add_stream(std::vector<uint8_t> bytes);
    // Registers a stream and opens it, as a host does before TSFLinit_image.
    OpenedStream open_stream(std::vector<uint8_t> bytes);
    // Opens a registered stream at position 0; 0 for an unknown source.
    TSFLFILE open_source(uintptr_t source);
    MemStream &stream(uintptr_t source);
    // The stream behind a handle of this host (open or closed), or null.
    MemStream *stream_of(TSFLFILE file);
    bool is_open(TSFLFILE file) const;
    size_t open_count() const;  // handles currently open

    // --- the call log ---
    bool logGetcCalls = false;  // log every getc as its own entry (slow for big images)
    const std::vector<Call> &log() const { return calls_; }
    std::vector<Call> calls(Proc proc) const;
    size_t count(Proc proc) const;  // Getc: every call, logged individually or not
    std::vector<std::pair<int32_t, int32_t>> seeks() const;  // (offset, origin)
    uint64_t getc_count() const { return getcCalls_; }
    uint64_t zero_handle_calls() const { return zeroHandleCalls_; }
    uint64_t closed_handle_calls() const { return closedHandleCalls_; }
    // Non-zero handles or sources that are no record of a host (best effort).
    uint64_t foreign_handle_calls() const { return foreignHandleCalls_; }
    // Forgets the entries and resets the getc and bad-handle counters.
    void clear_log();

    // --- faults; nth counts calls of that kind from arming, 1 = the next,
    //     0 = every call. Arming again replaces the fault of that kind. ---
    // Read calls deliver at most maxBytes.
    void short_read(uint32_t nth, uint32_t maxBytes);
    // Open calls return `result` instead of 1; with storeHandle a fresh open
    // handle is still stored, otherwise *file is left alone.
    void fail_open(uint32_t nth, int32_t result, bool storeHandle = false);
    // Seek calls put the stream at `landAt` and return it; kSeekFailed
    // leaves the stream where it is and returns kSeekFailed.
    void misplace_seek(uint32_t nth, uint32_t landAt);
    // getc delivers `bytes` more bytes, then returns -1 without moving.
    void getc_limit(uint64_t bytes);
    void clear_faults();

    // The procedures' bodies, reached through procs.
    int32_t do_open(uintptr_t source, int32_t mode, TSFLFILE *file);
    void do_close(TSFLFILE file);
    uint32_t do_read(TSFLFILE file, void *buffer, uint32_t count);
    uint32_t do_seek(TSFLFILE file, int32_t offset, int32_t origin);
    int32_t do_getc(TSFLFILE file);

    // Calls with handle 0 (and opens with source 0 or a null handle address)
    // cannot name a host; they are logged and counted by the most recently
    // created live host of the calling thread, as are foreign handles.
    static MemHost *current();
    void note_bad_handle(const Call &call, bool foreign);

    struct Slot;
    struct OpenFile;

private:
    struct Fault {
        bool armed = false;
        uint32_t nth = 0;
        uint32_t seen = 0;
        // True when the fault applies to this call.
        bool hits();
    };

    // The open record behind `file`, or null (counted and logged) when closed.
    OpenFile *usable(const Call &call);
    TSFLFILE new_handle(Slot *slot);

    std::deque<Slot> slots_;
    std::deque<OpenFile> files_;
    std::vector<Call> calls_;
    uint64_t getcCalls_ = 0;
    uint64_t zeroHandleCalls_ = 0;
    uint64_t closedHandleCalls_ = 0;
    uint64_t foreignHandleCalls_ = 0;

    Fault readFault_;
    uint32_t readMax_ = 0;
    Fault openFault_;
    int32_t openResult_ = 0;
    bool openStores_ = false;
    Fault seekFault_;
    uint32_t seekLandAt_ = 0;
    bool getcLimited_ = false;
    uint64_t getcLeft_ = 0;
};

struct MemHost::Slot {
    uint32_t magic;
    MemHost *host;
    MemStream stream;
};

struct MemHost::OpenFile {
    uint32_t magic;
    MemHost *host;
    Slot *slot;
    bool open;
};

}  // namespace testhost

#endif  // TSFL_TESTHOST_MEMHOST_H
