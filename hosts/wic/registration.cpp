// DllRegisterServer and DllUnregisterServer over one table: the keys WIC
// reads for a decoder, and the values that tell Explorer to make thumbnails
// and previews of .pcx and .dcx files through WIC and what the files are.
// The decoder's own keys are removed whole; every other value registering
// adds or replaces is noted under the decoder's class key first, so that
// unregistering deletes what it added, puts back what it replaced and
// removes only the keys it created.
#include <windows.h>
#include <olectl.h>
#include <wincodec.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com_error.h"
#include "filter_api.h"
#include "identity.h"
#include "module.h"
#include "system.h"
#include "tsfl.h"  // the version

namespace {

constexpr const wchar_t *kFriendlyName = L"Tessimar PCX/DCX Decoder";
constexpr const wchar_t *kAuthor = L"Tessimar";
constexpr const wchar_t *kFileExtensions = L".pcx,.dcx";
constexpr const wchar_t *kMimeTypes = L"image/vnd.zbrush.pcx,image/x-pcx,image/x-dcx";
// The extensions and their content types, as the desktop's MIME database
// (hosts/gdk-pixbuf/tspcx.xml) names them.
struct FileType {
    const wchar_t *extension;
    const wchar_t *contentType;
};
constexpr FileType kFileTypes[] = {{L".pcx", L"image/vnd.zbrush.pcx"}, {L".dcx", L"image/x-dcx"}};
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

// ---------------------------------------------------------------- the table

struct Value {
    DWORD type;
    std::vector<BYTE> data;
};

// One value to write (or, without a value, a key to create). An empty name
// is the key's default value.
struct Entry {
    HKEY root;
    std::wstring key;
    std::wstring name;
    std::optional<Value> value;
};

Value text(const std::wstring &value) {
    const auto *first = reinterpret_cast<const BYTE *>(value.c_str());
    return {REG_SZ, std::vector<BYTE>(first, first + (value.size() + 1) * sizeof(wchar_t))};
}

Value number(DWORD value) {
    const auto *first = reinterpret_cast<const BYTE *>(&value);
    return {REG_DWORD, std::vector<BYTE>(first, first + sizeof value)};
}

Value binary(const void *data, DWORD size) {
    const auto *first = static_cast<const BYTE *>(data);
    return {REG_BINARY, std::vector<BYTE>(first, first + size)};
}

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

void add_decoder(std::vector<Entry> *table, const std::wstring &modulePath) {
    const std::wstring clsid = class_key();
    auto value = [&](const std::wstring &key, const std::wstring &name, Value data) {
        table->push_back({HKEY_CLASSES_ROOT, key, name, std::move(data)});
    };
    // The class key first: the notes of the other entries are kept in it.
    value(clsid, L"", text(kFriendlyName));
    value(clsid, L"FriendlyName", text(kFriendlyName));
    value(clsid, L"Author", text(kAuthor));
    value(clsid, L"Vendor", text(guid_text(kVendor)));
    value(clsid, L"Version", text(version_text()));
    value(clsid, L"SpecVersion", text(L"1.0.0.0"));
    value(clsid, L"ContainerFormat", text(guid_text(kContainerFormat)));
    value(clsid, L"FileExtensions", text(kFileExtensions));
    value(clsid, L"MimeTypes", text(kMimeTypes));
    value(clsid, L"SupportAnimation", number(0));
    value(clsid, L"SupportChromakey", number(0));
    value(clsid, L"SupportLossless", number(1));
    value(clsid, L"SupportMultiframe", number(1));
    value(clsid + L"\\InprocServer32", L"", text(modulePath));
    value(clsid + L"\\InprocServer32", L"ThreadingModel", text(L"Both"));
    for (const GUID *format : kFormats) {
        table->push_back({HKEY_CLASSES_ROOT, clsid + L"\\Formats\\" + guid_text(*format), L"", {}});
    }
    DWORD index = 0;
    for (const Pattern &pattern : kPatterns) {
        const uint8_t mask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        const std::wstring key = clsid + L"\\Patterns\\" + std::to_wstring(index++);
        value(key, L"Position", number(0));
        value(key, L"Length", number(pattern.length));
        value(key, L"Pattern", binary(pattern.bytes, pattern.length));
        value(key, L"Mask", binary(mask, pattern.length));
    }
    value(instance_key(), L"CLSID", text(guid_text(kDecoderClsid)));
    value(instance_key(), L"FriendlyName", text(kFriendlyName));
}

void add_shell(std::vector<Entry> *table) {
    for (const FileType &type : kFileTypes) {
        const std::wstring own = type.extension;
        const std::wstring system = L"SystemFileAssociations\\" + own;
        auto value = [&](HKEY root, const std::wstring &key, const std::wstring &name,
                         const std::wstring &data) {
            table->push_back({root, key, name, text(data)});
        };
        // What the file is: its MIME type, an image, a picture to Explorer.
        value(HKEY_CLASSES_ROOT, own, L"Content Type", type.contentType);
        value(HKEY_CLASSES_ROOT, own, L"PerceivedType", L"image");
        value(HKEY_LOCAL_MACHINE, kKindMap, own, L"picture");
        // Thumbnails by the system's WIC provider, under the extension and
        // under its system association alike; the image preview.
        value(HKEY_CLASSES_ROOT, own + L"\\ShellEx\\" + kThumbnailSlot, L"", kWicThumbnailProvider);
        value(HKEY_CLASSES_ROOT, system + L"\\ShellEx\\" + kThumbnailSlot, L"",
              kWicThumbnailProvider);
        value(HKEY_CLASSES_ROOT, system + L"\\ShellEx\\ContextMenuHandlers\\ShellImagePreview", L"",
              kImagePreview);
    }
}

// Everything registering writes, the decoder's class key first.
std::vector<Entry> registration_table(const std::wstring &modulePath) {
    std::vector<Entry> table;
    add_decoder(&table, modulePath);
    add_shell(&table);
    return table;
}

// The decoder's own keys, removed whole.
bool inside_own_keys(HKEY root, const std::wstring &key) {
    if (root != HKEY_CLASSES_ROOT) return false;
    for (const std::wstring &own : {class_key(), instance_key()}) {
        if (key == own || key.compare(0, own.size() + 1, own + L"\\") == 0) return true;
    }
    return false;
}

// The key and each of its parents, the outermost first.
std::vector<std::wstring> key_and_parents(const std::wstring &key) {
    std::vector<std::wstring> paths;
    for (size_t end = key.find(L'\\'); end != std::wstring::npos; end = key.find(L'\\', end + 1)) {
        paths.push_back(key.substr(0, end));
    }
    paths.push_back(key);
    return paths;
}

// ---------------------------------------------------------------- the registry

bool key_exists(HKEY root, const std::wstring &key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

std::optional<Value> read_value(HKEY root, const std::wstring &key, const std::wstring &name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return {};
    Value value{REG_NONE, {}};
    DWORD size = 0;
    LONG status = RegQueryValueExW(opened, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        value.data.resize(size);
        status =
            RegQueryValueExW(opened, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        value.data.resize(size);
    }
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS) return {};
    return value;
}

LONG write_value(HKEY root, const std::wstring &key, const std::wstring &name, const Value &value) {
    HKEY opened = nullptr;
    LONG status =
        RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(opened, name.c_str(), 0, value.type, value.data.data(),
                            static_cast<DWORD>(value.data.size()));
    RegCloseKey(opened);
    return status;
}

void delete_value(HKEY root, const std::wstring &key, const std::wstring &name) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) return;
    RegDeleteValueW(opened, name.c_str());
    RegCloseKey(opened);
}

// Deletes `key` when it holds neither subkeys nor values.
void delete_key_if_empty(HKEY root, const std::wstring &key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    DWORD subkeys = 0;
    DWORD values = 0;
    LONG status = RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                   &values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(opened);
    if (status == ERROR_SUCCESS && subkeys == 0 && values == 0) RegDeleteKeyW(root, key.c_str());
}

// The text of a string value up to its terminator, which writers may omit.
std::wstring string_of(const Value &value) {
    std::wstring text(value.data.size() / sizeof(wchar_t), L'\0');
    std::copy(value.data.begin(), value.data.begin() + text.size() * sizeof(wchar_t),
              reinterpret_cast<BYTE *>(&text[0]));
    return text.substr(0, text.find(L'\0'));
}

bool same_value(const Value &a, const Value &b) {
    if (a.type != b.type) return false;
    if (a.type == REG_SZ || a.type == REG_EXPAND_SZ) return string_of(a) == string_of(b);
    return a.data == b.data;
}

// ---------------------------------------------------------------- the notes

// Values of the decoder's class key, named for what registering did to a key
// or value outside the decoder's own keys; a replaced value's note holds the
// value it replaced.
std::wstring place(HKEY root, const std::wstring &key) {
    return (root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCR\\") + key;
}
std::wstring added_key_note(HKEY root, const std::wstring &key) {
    return L"added key " + place(root, key);
}
std::wstring added_value_note(const Entry &entry) {
    return L"added value " + place(entry.root, entry.key) + L"|" + entry.name;
}
std::wstring replaced_value_note(const Entry &entry) {
    return L"replaced value " + place(entry.root, entry.key) + L"|" + entry.name;
}

std::optional<Value> read_note(const std::wstring &note) {
    return read_value(HKEY_CLASSES_ROOT, class_key(), note);
}
bool has_note(const std::wstring &note) { return read_note(note).has_value(); }
LONG write_note(const std::wstring &note, const Value &value) {
    return write_value(HKEY_CLASSES_ROOT, class_key(), note, value);
}

// ---------------------------------------------------------------- registering

// Creates the entry's key and the parents it lacks, noting each one created
// outside the decoder's own keys before creating it.
LONG create_key(HKEY root, const std::wstring &key) {
    for (const std::wstring &path : key_and_parents(key)) {
        if (key_exists(root, path)) continue;
        if (!inside_own_keys(root, path)) {
            LONG status = write_note(added_key_note(root, path), text(L""));
            if (status != ERROR_SUCCESS) return status;
        }
        HKEY created = nullptr;
        LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                                      &created, nullptr);
        if (status != ERROR_SUCCESS) return status;
        RegCloseKey(created);
    }
    return ERROR_SUCCESS;
}

// Notes whether a shared value is new or what it was, unless an earlier
// registration has noted it already (the value is then the decoder's own).
LONG note_value(const Entry &entry) {
    if (has_note(added_value_note(entry)) || has_note(replaced_value_note(entry))) {
        return ERROR_SUCCESS;
    }
    std::optional<Value> before = read_value(entry.root, entry.key, entry.name);
    if (!before) return write_note(added_value_note(entry), text(L""));
    if (!same_value(*before, *entry.value)) return write_note(replaced_value_note(entry), *before);
    return ERROR_SUCCESS;  // already so: left as it is on unregistering
}

LONG write_entry(const Entry &entry) {
    LONG status = create_key(entry.root, entry.key);
    if (status != ERROR_SUCCESS || !entry.value) return status;
    if (!inside_own_keys(entry.root, entry.key)) {
        status = note_value(entry);
        if (status != ERROR_SUCCESS) return status;
    }
    return write_value(entry.root, entry.key, entry.name, *entry.value);
}

LONG register_all(const std::vector<Entry> &table) {
    for (const Entry &entry : table) {
        LONG status = write_entry(entry);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- unregistering

// A shared value back to what it was: deleted when registering added it,
// the noted value when it replaced one, left alone otherwise.
void restore_value(const Entry &entry) {
    if (std::optional<Value> before = read_note(replaced_value_note(entry))) {
        write_value(entry.root, entry.key, entry.name, *before);
    } else if (has_note(added_value_note(entry))) {
        delete_value(entry.root, entry.key, entry.name);
    }
}

// The keys outside the decoder's own that registering may have created,
// the innermost first.
std::vector<Entry> created_key_candidates(const std::vector<Entry> &table) {
    std::vector<Entry> keys;
    for (const Entry &entry : table) {
        for (const std::wstring &path : key_and_parents(entry.key)) {
            bool listed = std::any_of(keys.begin(), keys.end(), [&](const Entry &k) {
                return k.root == entry.root && k.key == path;
            });
            if (!listed && !inside_own_keys(entry.root, path)) {
                keys.push_back({entry.root, path, L"", {}});
            }
        }
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Entry &a, const Entry &b) { return a.key.size() > b.key.size(); });
    return keys;
}

void unregister_all(const std::vector<Entry> &table) {
    for (auto entry = table.rbegin(); entry != table.rend(); ++entry) {
        if (entry->value && !inside_own_keys(entry->root, entry->key)) restore_value(*entry);
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, instance_key().c_str());
    for (const Entry &key : created_key_candidates(table)) {
        if (has_note(added_key_note(key.root, key.key))) delete_key_if_empty(key.root, key.key);
    }
    // Last: the class key holds the notes.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str());
}

// ---------------------------------------------------------------- the module

std::wstring module_path() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module_handle(), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"";
    return path;
}

// regsvr32 shows only the failure code, so the reason also goes to the
// standard error of a regsvr32 run from a console or a script, and to a
// debugger.
void tell(const std::string &message) {
    const std::wstring wide = widen(message + "\r\n");
    OutputDebugStringW(wide.c_str());
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        const std::string line = message + "\r\n";
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

// Registering without a filter the decoder can load would leave every PCX
// failing to open: the filter must load first.
HRESULT check_filter() {
    std::string error;
    if (shared_filter(&error) != nullptr) return S_OK;
    const std::string message = "tspcxwic.dll not registered: it needs tspcx.dll in its folder (" +
                                default_filter_path() + ": " + error + ")";
    tell(message);
    return fail_with(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), message);
}

}  // namespace

extern "C" {

HRESULT WINAPI DllRegisterServer() {
    HRESULT filter = check_filter();
    if (FAILED(filter)) return filter;
    const std::wstring path = module_path();
    if (path.empty()) return SELFREG_E_CLASS;
    const std::vector<Entry> table = registration_table(path);
    LONG status = register_all(table);
    if (status != ERROR_SUCCESS) {
        unregister_all(table);
        return HRESULT_FROM_WIN32(status);
    }
    return S_OK;
}

HRESULT WINAPI DllUnregisterServer() {
    unregister_all(registration_table(module_path()));
    return S_OK;
}

}  // extern "C"
