// The filter module loaded and its entry points bound: by ordinal on Windows,
// by name elsewhere; each module kept once per process.
#include "filter_api.h"

#include <cstring>
#include <map>
#include <mutex>

#include "system.h"
#include "windows_headers.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
constexpr const char *kModuleName = "tspcx.dll";
#else
constexpr const char *kModuleName = "libtspcx.so.1";  // the SONAME
#endif

// One entry point: its name, for messages and for dlsym, and its ordinal in
// the module's export table, for GetProcAddress.
struct EntryPoint {
    const char *name;
    uint16_t ordinal;
};

// The name and ordinal of an entry point of tsfl.h.
#define FILTER_ENTRY(name) \
    EntryPoint { #name, ORD_##name }

constexpr EntryPoint kVerifyImg = FILTER_ENTRY(TSFLverify_img);
constexpr EntryPoint kGetVer = FILTER_ENTRY(TSFLget_ver);
constexpr EntryPoint kErrorString = FILTER_ENTRY(TSFLerror_string);
constexpr EntryPoint kInitImage = FILTER_ENTRY(TSFLinit_image);
constexpr EntryPoint kSetPage = FILTER_ENTRY(TSFLset_page);
constexpr EntryPoint kGetPage = FILTER_ENTRY(TSFLget_page);
constexpr EntryPoint kCloseImage = FILTER_ENTRY(TSFLclose_image);
constexpr EntryPoint kSetRow = FILTER_ENTRY(TSFLset_row);
constexpr EntryPoint kReadRows = FILTER_ENTRY(TSFLread_rows);
constexpr EntryPoint kBuildDibHead = FILTER_ENTRY(TSFLbuildDIBhead);

#if defined(_WIN32)
using Procedure = void (*)(void);

Procedure find_procedure(void *module, const EntryPoint &entry) {
    FARPROC found = GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(entry.ordinal));
    return reinterpret_cast<Procedure>(found);
}

template <typename Function>
Function as_function(Procedure procedure) {
    return reinterpret_cast<Function>(procedure);
}
#else
using Procedure = void *;

Procedure find_procedure(void *module, const EntryPoint &entry) {
    return dlsym(module, entry.name);
}

template <typename Function>
Function as_function(Procedure procedure) {
    Function function;
    static_assert(sizeof function == sizeof procedure, "function and data pointers differ");
    std::memcpy(&function, &procedure, sizeof function);
    return function;
}
#endif

// Binds `slot` to the entry point; on failure names the missing one.
template <typename Function>
bool bind_entry(void *module, const EntryPoint &entry, Function *slot, std::string *missing) {
    Procedure procedure = find_procedure(module, entry);
    if (procedure == nullptr) {
        if (missing->empty()) {
            *missing = entry.name;
        }
        return false;
    }
    *slot = as_function<Function>(procedure);
    return true;
}

void *open_module(const std::string &path, std::string *error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(widen(path).c_str());
    if (module == nullptr) {
        *error = "cannot load the filter (Windows error " + std::to_string(GetLastError()) + ")";
    }
    return module;
#else
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char *reason = dlerror();
        *error = std::string("cannot load the filter: ") + (reason ? reason : "unknown error");
    }
    return module;
#endif
}

void close_module(void *module) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

// Binds the global-memory functions: the real ones on Windows, the module's
// own exports elsewhere, since its blocks live in its own memory layer.
bool bind_global_memory(void *module, FilterApi *api, std::string *missing) {
#if defined(_WIN32)
    (void)module;
    (void)missing;
    api->global_handle = GlobalHandle;
    api->global_unlock = GlobalUnlock;
    api->global_free = GlobalFree;
    return true;
#else
    bool ok = bind_entry(module, EntryPoint{"GlobalHandle", 0}, &api->global_handle, missing);
    ok = bind_entry(module, EntryPoint{"GlobalUnlock", 0}, &api->global_unlock, missing) && ok;
    ok = bind_entry(module, EntryPoint{"GlobalFree", 0}, &api->global_free, missing) && ok;
    return ok;
#endif
}

// The folder of the module that holds this code: the executable for a host
// linked with the host layer statically (Windows), the host layer's own
// library natively, wherever it is installed.
std::string host_module_directory() {
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&host_module_directory), &self);
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return ".";
    }
    std::string result = narrow(path);
    size_t slash = result.find_last_of("\\/");
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&host_module_directory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return ".";
    }
    std::string result = info.dli_fname;
    size_t slash = result.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : result.substr(0, slash);
}

}  // namespace

std::string default_filter_path() {
#if defined(_WIN32)
    return host_module_directory() + "\\" + kModuleName;
#else
    return host_module_directory() + "/" + kModuleName;
#endif
}

bool load_filter(const std::string &path, FilterApi *api, std::string *error) {
    *api = FilterApi{};
    void *module = open_module(path, error);
    if (module == nullptr) {
        return false;
    }
    std::string missing;
    bool ok = bind_entry(module, kVerifyImg, &api->verify_img, &missing);
    ok = bind_entry(module, kGetVer, &api->get_ver, &missing) && ok;
    ok = bind_entry(module, kErrorString, &api->error_string, &missing) && ok;
    ok = bind_entry(module, kInitImage, &api->init_image, &missing) && ok;
    ok = bind_entry(module, kSetPage, &api->set_page, &missing) && ok;
    ok = bind_entry(module, kGetPage, &api->get_page, &missing) && ok;
    ok = bind_entry(module, kCloseImage, &api->close_image, &missing) && ok;
    ok = bind_entry(module, kSetRow, &api->set_row, &missing) && ok;
    ok = bind_entry(module, kReadRows, &api->read_rows, &missing) && ok;
    ok = bind_entry(module, kBuildDibHead, &api->build_dib_head, &missing) && ok;
    ok = bind_global_memory(module, api, &missing) && ok;
    if (!ok) {
        *error = "the filter has no entry point " + missing;
        close_module(module);
        *api = FilterApi{};
        return false;
    }
    api->module = module;
    return true;
}

const FilterApi *kept_filter(const std::string &path, std::string *error) {
    // Never unloaded, since a module may not be released while the process
    // is shutting down; a failure is not kept, so a later call tries again.
    static std::mutex lock;
    static std::map<std::string, FilterApi> loaded;
    std::lock_guard<std::mutex> held(lock);
    auto found = loaded.find(path);
    if (found != loaded.end()) {
        return &found->second;
    }
    FilterApi api;
    if (!load_filter(path, &api, error)) {
        return nullptr;
    }
    return &(loaded[path] = api);
}

const FilterApi *shared_filter(std::string *error) {
    static const std::string path = default_filter_path();
    return kept_filter(path, error);
}

std::string filter_error(const FilterApi &api) {
    char text[512] = {};
    api.error_string(text, sizeof text);
    if (text[0] == '\0') {
        return "the filter reported a failure without a message";
    }
    return text;
}

void free_dib_header(const FilterApi &api, void *dibHeader) {
    if (dibHeader == nullptr) {
        return;
    }
    GlobalBlock handle = api.global_handle(dibHeader);
    if (handle != nullptr) {
        api.global_unlock(handle);
        api.global_free(handle);
    }
}
