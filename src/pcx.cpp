// Module frame: the entry function and the per-thread LastError slot, error
// strings, the trace hook, and the identity, verification and option queries.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "filter.h"

namespace {

HINSTANCE g_instance = nullptr;
DWORD g_lastErrorSlot = TLS_OUT_OF_INDEXES;

constexpr char kVersionText[] = "PCX/DCX File Reader V2.0";

// The one option: its name list (one NUL, no second), its value and type.
constexpr char kOptionName[] = "EXTENSION";
constexpr uint32_t kOptionNamesSize = sizeof(kOptionName);  // 10
constexpr uint8_t kOptionValue[] = {'P', 'C', 'X', 0};
constexpr uint32_t kOptionValueSize = sizeof(kOptionValue);  // 4
constexpr uint32_t kOptionType = 256;

bool store_zero_error() { return TlsSetValue(g_lastErrorSlot, nullptr) != FALSE; }

// True when `name` is exactly "EXTENSION"; reads no byte past the first
// that differs.
bool is_option_name(const char *name) {
    for (uint32_t i = 0; i < kOptionNamesSize; ++i) {
        if (name[i] != kOptionName[i]) return false;
    }
    return true;
}

// The buffer test shared by both option queries: Ok when the query may go
// on, else the status to return. `required` is written to `size` when the
// buffer is missing or too small.
Status check_option_buffer(void *buffer, uint32_t *size, uint32_t required) {
    if (buffer == nullptr) {
        if (size != nullptr) *size = required;
        return Status::NoMem;
    }
    if (size == nullptr) return Status::NoMem;  // no size to test the buffer against
    if (IsBadWritePtr(buffer, *size)) return Status::BadPtr;
    if (*size < required) {
        *size = required;
        return Status::NoMem;
    }
    return Status::Ok;
}

}  // namespace

const char kSourceName[] = "PCX";

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            g_instance = instance;
            g_lastErrorSlot = TlsAlloc();
            if (g_lastErrorSlot == TLS_OUT_OF_INDEXES) return FALSE;
            return store_zero_error() ? TRUE : FALSE;
        case DLL_THREAD_ATTACH:
            return store_zero_error() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            if (g_lastErrorSlot != TLS_OUT_OF_INDEXES) TlsFree(g_lastErrorSlot);
            g_lastErrorSlot = TLS_OUT_OF_INDEXES;
            return TRUE;
        default:
            return TRUE;
    }
}

void set_last_error(MessageId id) {
    TlsSetValue(g_lastErrorSlot, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(id)));
}

uint32_t fail(MessageId id, Status status) {
    set_last_error(id);
    return code(status);
}

void trace(int32_t level, const char *format, ...) {
#ifdef TSFL_TRACE
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "[%d]", static_cast<int>(level));
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
#else
    (void)level;
    (void)format;
#endif
}

extern "C" {

uint32_t TSFLerror_string(char *buffer, uint32_t size) {
    const auto id =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(g_lastErrorSlot)));
    if (buffer == nullptr || size == 0) return code(Status::Ok);
    const int cap = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
    // An ID without text (0 above all) yields an empty, terminated text.
    if (LoadStringA(g_instance, id, buffer, cap) <= 0) buffer[0] = '\0';
    return code(Status::Ok);
}

uint32_t TSFLverify_img(const uint8_t *bytes) {
    if (bytes == nullptr) return 0;  // no bytes: nothing recognised
    if (bytes[pcx_field::kManufacturer] == kPcxManufacturer &&
        bytes[pcx_field::kEncoding] == kPcxEncodingRle)
        return 1;
    return read_le32(bytes) == kDcxIdentifier ? 1 : 0;
}

const char *TSFLget_ver(void) { return kVersionText; }

uint32_t TSFLimg_name(TSFLIMAGE image, char * /*name*/) {
    RecordLock lock(image);
    if (lock.get() == nullptr) return fail(MessageId::Handle, Status::BadHandle);
    return code(Status::Ok);
}

uint32_t TSFLescape(TSFLIMAGE /*image*/, uint32_t /*code*/, void * /*data*/) {
    return code(Status::NoEscape);
}

uint32_t TSFLprint(TSFLIMAGE /*image*/, void * /*printInfo*/) {
    return fail(MessageId::Print, Status::NotSupported);
}

uint32_t TSFLrender(TSFLIMAGE /*image*/, void * /*renderInfo*/) { return 0; }

uint32_t TSFLset_ext(uintptr_t value, const char *ext) {
    trace(kTraceEntry, "\t%s-->set_ext(%d,%s)", kSourceName, static_cast<int>(value),
          ext != nullptr ? ext : "");
    return code(Status::Ok);
}

uint32_t TSFLOptionNames(uintptr_t /*reserved*/, char *namesBuf, uint32_t *size) {
    const Status status = check_option_buffer(namesBuf, size, kOptionNamesSize);
    if (status != Status::Ok) return code(status);
    std::memcpy(namesBuf, kOptionName, kOptionNamesSize);
    return code(Status::Ok);
}

uint32_t TSFLOptionValue(uintptr_t /*reserved*/, const char *name, void *valueBuf, uint32_t *type,
                         uint32_t *size) {
    if (name == nullptr || !is_option_name(name)) return code(Status::NotSupported);
    const Status status = check_option_buffer(valueBuf, size, kOptionValueSize);
    if (status != Status::Ok) return code(status);
    std::memcpy(valueBuf, kOptionValue, kOptionValueSize);
    if (type != nullptr) *type = kOptionType;
    return code(Status::Ok);
}

}  // extern "C"
