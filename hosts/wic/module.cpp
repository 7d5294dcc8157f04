// The module's COM entry points: the class factory of the decoder, and
// whether the module may be unloaded. Registration is in registration.cpp.
#include "module.h"

#include <unknwn.h>

#include <new>

#include "decoder.h"
#include "identity.h"

namespace {

// Ties the DLL's lifetime to COM. DllMain records the module handle, DllGetClassObject answers
// from one static factory, and that factory's CreateInstance hands the work to create_decoder. Two
// interlocked counters track live objects and open images, and DllCanUnloadNow reads both through
// module_idle. Each increment needs its matching decrement, or the module stays loaded for good or
// reports itself idle too early.
HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_images = 0;

class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (out == nullptr) return E_INVALIDARG;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One factory for the module's lifetime: references do not count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override {
        if (out == nullptr) return E_INVALIDARG;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return create_decoder(iid, out);
    }
    // Locks share the object counter: with nothing else alive, one lock raises it to 1 and
    // DllCanUnloadNow answers S_FALSE until the unlock brings it back to 0.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            module_object_added();
        } else {
            module_object_removed();
        }
        return S_OK;
    }
};

ClassFactory g_factory;

}  // namespace

HMODULE module_handle() { return g_module; }

void module_object_added() { InterlockedIncrement(&g_objects); }
void module_object_removed() { InterlockedDecrement(&g_objects); }
void module_image_opened() { InterlockedIncrement(&g_images); }
void module_image_closed() { InterlockedDecrement(&g_images); }
bool module_idle() { return g_objects == 0 && g_images == 0; }

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        // DllMain acts on process attach alone, so thread notifications would be wasted calls.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    // The out pointer is already null here, so a caller asking for another class gets no stale
    // pointer.
    if (clsid != kDecoderClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
}

HRESULT WINAPI DllCanUnloadNow() { return module_idle() ? S_OK : S_FALSE; }

}  // extern "C"
