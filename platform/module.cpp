// The module's instance and its entry function's process attach and detach.
// A shared object has no loader-called entry function of its own, so a
// constructor and a destructor function deliver the two notifications.
#include <stdio.h>

#include "string_table.h"
#include "winapi.h"

// The object behind the module's instance handle.
struct PlatformModule {
    bool attached;  // process attach succeeded; detach is owed at unload
};

namespace {

PlatformModule module_record = {false};

__attribute__((constructor)) void attach_module() {
    if (DllMain(&module_record, DLL_PROCESS_ATTACH, nullptr)) {
        module_record.attached = true;
        return;
    }
    // A refused attach is followed by one detach, as the Windows loader does.
    // A shared object cannot refuse to load, so the module stays mapped but
    // unusable, and the unload does not detach it a second time.
    DllMain(&module_record, DLL_PROCESS_DETACH, nullptr);
    fputs("tspcx: the module refused to attach; the filter is not usable\n", stderr);
}

__attribute__((destructor)) void detach_module() {
    if (!module_record.attached) return;
    module_record.attached = false;
    DllMain(&module_record, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace

HINSTANCE platform_module_instance(void) { return &module_record; }
