// DllRegisterServer and DllUnregisterServer: the keys WIC reads for a
// decoder, and the keys that tell Explorer to make thumbnails and previews
// of .pcx and .dcx files through WIC. Unregistering removes the decoder's
// own keys whole, the shell's entries one by one, and then every parent key
// that registering created and that is empty again.
#include <windows.h>
#include <olectl.h>
#include <wincodec.h>

#include <string>
#include <vector>

#include "identity.h"
#include "module.h"
#include "tsfl.h"  // the version

namespace {

constexpr const wchar_t *kFriendlyName = L"Tessimar PCX/DCX Decoder";
constexpr const wchar_t *kAuthor = L"Tessimar";
constexpr const wchar_t *kExtensions[] = {L".pcx", L".dcx"};
constexpr const wchar_t *kFileExtensions = L".pcx,.dcx";
constexpr const wchar_t *kMimeTypes = L"image/vnd.zbrush.pcx,image/x-pcx,image/x-dcx";
// WIC's category of decoders.
constexpr const wchar_t *kDecoderCategory = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
// Explorer: the shell extension slot of thumbnail providers and the system's
// WIC thumbnail provider; the image preview verb's handler.
constexpr const wchar_t *kThumbnailSlot = L"{e357fccd-a995-4576-b01f-234630154e96}";
constexpr const wchar_t *kWicThumbnailProvider = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
constexpr const wchar_t *kImagePreview = L"{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}";
constexpr const wchar_t *kKindMap =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";

// The pixel formats the frames have.
const GUID *const kFormats[] = {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat4bppIndexed,
                                &GUID_WICPixelFormat8bppIndexed, &GUID_WICPixelFormat24bppBGR};

// A PCX header begins 10, version, 1 (run-length encoding), for each version
// the filter reads; a DCX container begins with its identifier.
struct Pattern {
    uint8_t bytes[4];
    DWORD length;
};
constexpr Pattern kPatterns[] = {
    {{0x0A, 0, 0x01}, 3}, {{0x0A, 2, 0x01}, 3}, {{0x0A, 3, 0x01}, 3},
    {{0x0A, 4, 0x01}, 3}, {{0x0A, 5, 0x01}, 3}, {{0xB1, 0x68, 0xDE, 0x3A}, 4},
};

std::wstring guid_text(const GUID &guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring version_text() {
    std::string version = TSPCX_VERSION_TEXT;  // digits and dots
    return std::wstring(version.begin(), version.end());
}

std::wstring class_key() { return L"CLSID\\" + guid_text(kDecoderClsid); }
std::wstring instance_key() {
    return std::wstring(L"CLSID\\") + kDecoderCategory + L"\\Instance\\" + guid_text(kDecoderClsid);
}

class Key {
public:
    Key(HKEY root, const std::wstring &path) {
        status_ = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                                  nullptr);
    }
    ~Key() {
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    // `name` null: the key's default value.
    Key &text(const wchar_t *name, const std::wstring &value) {
        return set(name, REG_SZ, value.c_str(),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    Key &number(const wchar_t *name, DWORD value) {
        return set(name, REG_DWORD, &value, sizeof value);
    }
    Key &bytes(const wchar_t *name, const void *data, DWORD size) {
        return set(name, REG_BINARY, data, size);
    }
    LONG status() const { return status_; }

private:
    Key &set(const wchar_t *name, DWORD type, const void *data, DWORD size) {
        if (status_ == ERROR_SUCCESS) {
            status_ = RegSetValueExW(key_, name, 0, type, static_cast<const BYTE *>(data), size);
        }
        return *this;
    }
    HKEY key_ = nullptr;
    LONG status_;
};

// The path of every parent key registering may create under HKCR for the
// shell, deepest first, to be removed again once empty.
std::vector<std::wstring> shell_parents(const std::wstring &extension) {
    std::wstring own = extension;
    std::wstring system = L"SystemFileAssociations\\" + extension;
    return {system + L"\\ShellEx\\ContextMenuHandlers",
            system + L"\\ShellEx",
            system,
            L"SystemFileAssociations",
            own + L"\\ShellEx",
            own};
}

// Deletes `path` when it holds neither subkeys nor values.
void remove_if_empty(HKEY root, const std::wstring &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    DWORD subkeys = 0;
    DWORD values = 0;
    LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                   &values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(root, path.c_str());
}

LONG register_decoder(const std::wstring &modulePath) {
    std::wstring clsid = class_key();
    Key decoder(HKEY_CLASSES_ROOT, clsid);
    decoder.text(nullptr, kFriendlyName)
        .text(L"FriendlyName", kFriendlyName)
        .text(L"Author", kAuthor)
        .text(L"Vendor", guid_text(kVendor))
        .text(L"Version", version_text())
        .text(L"SpecVersion", L"1.0.0.0")
        .text(L"ContainerFormat", guid_text(kContainerFormat))
        .text(L"FileExtensions", kFileExtensions)
        .text(L"MimeTypes", kMimeTypes)
        .number(L"SupportAnimation", 0)
        .number(L"SupportChromakey", 0)
        .number(L"SupportLossless", 1)
        .number(L"SupportMultiframe", 1);
    if (decoder.status() != ERROR_SUCCESS) return decoder.status();

    Key server(HKEY_CLASSES_ROOT, clsid + L"\\InprocServer32");
    server.text(nullptr, modulePath).text(L"ThreadingModel", L"Both");
    if (server.status() != ERROR_SUCCESS) return server.status();

    for (const GUID *format : kFormats) {
        Key formatKey(HKEY_CLASSES_ROOT, clsid + L"\\Formats\\" + guid_text(*format));
        if (formatKey.status() != ERROR_SUCCESS) return formatKey.status();
    }
    DWORD index = 0;
    for (const Pattern &pattern : kPatterns) {
        const uint8_t mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        Key patternKey(HKEY_CLASSES_ROOT, clsid + L"\\Patterns\\" + std::to_wstring(index++));
        patternKey.number(L"Position", 0)
            .number(L"Length", pattern.length)
            .bytes(L"Pattern", pattern.bytes, pattern.length)
            .bytes(L"Mask", mask, pattern.length);
        if (patternKey.status() != ERROR_SUCCESS) return patternKey.status();
    }

    Key instance(HKEY_CLASSES_ROOT, instance_key());
    instance.text(L"CLSID", guid_text(kDecoderClsid)).text(L"FriendlyName", kFriendlyName);
    return instance.status();
}

LONG register_shell() {
    for (const wchar_t *extension : kExtensions) {
        std::wstring ext = extension;
        std::wstring system = L"SystemFileAssociations\\" + ext;
        // Thumbnails by the system's WIC provider, under the extension and
        // under its system association alike.
        Key own(HKEY_CLASSES_ROOT, ext + L"\\ShellEx\\" + kThumbnailSlot);
        own.text(nullptr, kWicThumbnailProvider);
        Key shared(HKEY_CLASSES_ROOT, system + L"\\ShellEx\\" + kThumbnailSlot);
        shared.text(nullptr, kWicThumbnailProvider);
        // The image preview.
        Key preview(HKEY_CLASSES_ROOT,
                    system + L"\\ShellEx\\ContextMenuHandlers\\ShellImagePreview");
        preview.text(nullptr, kImagePreview);
        // System.Kind: a picture.
        Key kind(HKEY_LOCAL_MACHINE, kKindMap);
        kind.text(extension, L"picture");
        for (const Key *key : {&own, &shared, &preview, &kind}) {
            if (key->status() != ERROR_SUCCESS) return key->status();
        }
    }
    return ERROR_SUCCESS;
}

void unregister_all() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, instance_key().c_str());
    for (const wchar_t *extension : kExtensions) {
        std::wstring ext = extension;
        std::wstring system = L"SystemFileAssociations\\" + ext;
        RegDeleteKeyW(HKEY_CLASSES_ROOT, (ext + L"\\ShellEx\\" + kThumbnailSlot).c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, (system + L"\\ShellEx\\" + kThumbnailSlot).c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT,
                      (system + L"\\ShellEx\\ContextMenuHandlers\\ShellImagePreview").c_str());
        HKEY kind = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKindMap, 0, KEY_SET_VALUE, &kind) == ERROR_SUCCESS) {
            RegDeleteValueW(kind, extension);
            RegCloseKey(kind);
        }
        for (const std::wstring &parent : shell_parents(ext)) {
            remove_if_empty(HKEY_CLASSES_ROOT, parent);
        }
    }
    remove_if_empty(HKEY_LOCAL_MACHINE, kKindMap);
}

}  // namespace

extern "C" {

HRESULT WINAPI DllRegisterServer() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module_handle(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
    LONG status = register_decoder(path);
    if (status == ERROR_SUCCESS) status = register_shell();
    if (status != ERROR_SUCCESS) {
        unregister_all();
        return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
}

HRESULT WINAPI DllUnregisterServer() {
    unregister_all();
    return S_OK;
}

}  // extern "C"
