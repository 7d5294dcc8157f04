// What the WIC test programs share: a COM pointer released at the end of
// its scope, and text between UTF-8 and Windows' UTF-16.
#ifndef TSPCX_TESTS_WIC_SUPPORT_H
#define TSPCX_TESTS_WIC_SUPPORT_H

#include <windows.h>

#include <string>

// Com holds one COM reference and gives it up at the end of its scope or when out() refills it.
// widen and narrow each convert in two calls, one that measures and one that fills.
template <typename T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;
    // The old reference goes before the address is handed out, so one Com can serve several calls
    // in turn.
    T **out() {
        reset();
        return &p_;
    }
    void **out_void() { return reinterpret_cast<void **>(out()); }
    T *operator->() const { return p_; }
    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    T *p_ = nullptr;
};

inline std::wstring widen(const std::string &text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    // The measured length counts the terminating null, which is cut off here; "ab" measures 3 and
    // leaves 2.
    wide.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return wide;
}

inline std::string narrow(const std::wstring &wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], n, nullptr, nullptr);
    text.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return text;
}

#endif
