// The filter linked statically into a Windows test program has no loader
// notifications of its own: attach it to the program once, as the loader
// attaches the DLL.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {
struct Attach {
    Attach() { DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_ATTACH, nullptr); }
    ~Attach() { DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_DETACH, nullptr); }
} g_attach;
}  // namespace
