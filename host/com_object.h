// IUnknown for the hosts' own COM objects (the WIC decoder's decoder and
// frames, pcxconv's stream for the system's TIFF encoder): a reference count
// that deletes the object at 0, and QueryInterface over the interfaces the
// object names. Windows only.
#ifndef TSPCX_HOST_COM_OBJECT_H
#define TSPCX_HOST_COM_OBJECT_H

#if defined(_WIN32)
#include <initializer_list>

#include "windows_headers.h"
#include <unknwn.h>

// `Interface` is the object's one COM interface (its vtable); the object
// starts with one reference, its creator's.
template <typename Interface>
class ComObject : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;

    // QueryInterface for IUnknown and `interfaces` (each answered with this
    // object as `Interface`); `nullAnswer` for a null `out`, as the
    // interface's documentation asks (E_POINTER or E_INVALIDARG).
    HRESULT query(REFIID iid, void **out, std::initializer_list<const IID *> interfaces,
                  HRESULT nullAnswer) {
        if (out == nullptr) return nullAnswer;
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (const IID *each : interfaces) known = known || IsEqualIID(iid, *each);
        if (!known) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface *>(this);
        AddRef();
        return S_OK;
    }

private:
    LONG references_ = 1;
};
#endif

#endif
