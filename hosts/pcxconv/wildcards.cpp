// Wildcards in input names matched against the folder's long names (never
// its 8.3 short names, through which FindFirstFile's own matching lets
// `*.pcx` find `old.pcxx`).
#include "wildcards.h"

#include <algorithm>

#include "system.h"
#include "windows_headers.h"

namespace {

bool has_wildcard(const std::wstring &name) {
    return name.find_first_of(L"*?") != std::wstring::npos;
}

// Where the last component starts: after the last separator, or after the
// drive of a name such as C:*.pcx.
size_t last_component(const std::wstring &name) {
    size_t separator = name.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return separator + 1;
    return name.size() >= 2 && name[1] == L':' ? 2 : 0;
}

std::wstring upper_case(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// `name` against `pattern` (both in upper case): * any run, ? one character.
bool matches(const std::wstring &pattern, const std::wstring &name) {
    size_t p = 0, n = 0;
    size_t starAt = std::wstring::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::wstring::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool before_in_listing(const std::wstring &a, const std::wstring &b) {
    int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                     static_cast<int>(b.size()), TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
}

// The files of the folder `folder` (with its separator, or empty) whose
// names match `pattern`.
std::vector<std::wstring> matching_files(const std::wstring &folder, const std::wstring &pattern) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return found;
    const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    std::wstring wanted = upper_case(pattern);
    do {
        if ((entry.dwFileAttributes & skipped) == 0 &&
            matches(wanted, upper_case(entry.cFileName))) {
            found.push_back(entry.cFileName);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end(), before_in_listing);
    return found;
}

}  // namespace

std::vector<std::string> expand_wildcards(const std::vector<std::string> &names) {
    std::vector<std::string> expanded;
    for (const std::string &name : names) {
        std::wstring wide = widen(name);
        size_t start = last_component(wide);
        std::wstring folder = wide.substr(0, start);
        std::wstring pattern = wide.substr(start);
        std::vector<std::wstring> files;
        if (has_wildcard(pattern) && !has_wildcard(folder)) {
            files = matching_files(folder, pattern);
        }
        if (files.empty()) {
            expanded.push_back(name);
            continue;
        }
        for (const std::wstring &file : files) {
            expanded.push_back(narrow((folder + file).c_str()));
        }
    }
    return expanded;
}
