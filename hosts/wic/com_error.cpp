// The thread's COM error description, set from UTF-8 text.
#include "com_error.h"

#include <oleauto.h>

#include "identity.h"

// Attaches `text` to a fresh COM error object, installs that as the calling thread's error info
// and returns `result` unchanged. If the object cannot be made, only the text is lost.
HRESULT fail_with(HRESULT result, const std::string &text) {
    ICreateErrorInfo *create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        // UTF-16 needs no more units than UTF-8 has bytes, so size plus terminator is enough.
        std::wstring wide(text.size() + 1, L'\0');
        int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0],
                                         static_cast<int>(wide.size()));
        wide.resize(length > 0 ? static_cast<size_t>(length) : 1);
        create->SetDescription(const_cast<LPOLESTR>(wide.c_str()));
        create->SetGUID(kDecoderClsid);
        IErrorInfo *info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void **>(&info)))) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return result;
}
