// The PCX and DCX files of a folder tree (tree.h).
#include "tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>

#include "files.h"
#include "pcx_format.h"
#include "windows_headers.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

// A DCX file begins with its magic number, 987654321, little-endian.
constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};

// The link mark is kept apart from the folder mark, so a link to a folder has both set and the
// walk can pass it over before going inside.
struct Entry {
    std::string name;
    bool link;
    bool folder;  // what the entry (or, for a link, its target) is
};

// The entries of `folder` but "." and "..": false if it cannot be read.
bool list_folder(const std::string &folder, std::vector<Entry> *entries, int *errorNumber) {
#if defined(_WIN32)
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileExW(widen(folder + "*").c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        *errorNumber = EACCES;
        return false;
    }
    do {
        std::string name = narrow(data.cFileName);
        // In a do-while loop, continue goes on to the condition, so skipping "." or ".." still
        // fetches the next entry.
        if (name == "." || name == "..") continue;
        // Any reparse point counts as a link, so junctions are passed over too unless links are
        // followed.
        bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries->push_back(
            Entry{name, link, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(search, &data));
    FindClose(search);
#else
    DIR *listing = opendir(folder.c_str());
    if (listing == nullptr) {
        *errorNumber = errno;
        return false;
    }
    while (dirent *item = readdir(listing)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        // lstat describes the entry itself, where stat would follow a link and hide that it is
        // one. An entry that has gone since readdir named it is left out.
        if (lstat((folder + name).c_str(), &status) != 0) continue;
        bool link = S_ISLNK(status.st_mode);
        bool isFolder =
            link ? file_status(folder + name).kind == FileKind::Folder : S_ISDIR(status.st_mode);
        entries->push_back(Entry{name, link, isFolder});
    }
    closedir(listing);
#endif
    // The system promises no order for a listing. Names compare by character code, so B.pcx comes
    // before a.pcx, and files and folders are sorted together.
    std::sort(entries->begin(), entries->end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return true;
}

struct Walk {
    bool followLinks;
    std::set<std::pair<uint64_t, uint64_t>> entered;  // folders by identity: no loops
    std::vector<TreeFile> *files;
    std::vector<std::string> *problems;
};

// Goes depth first, calling itself for each folder. Both names keep their closing '/', so an
// entry's name is simply appended: from scans/, the folder a is walked as scans/a/ with `below`
// a/.
void walk_folder(Walk *walk, const std::string &path, const std::string &below) {
    FileStatus status = file_status(path);
    // A folder whose device and inode are already in the set is left at once. Without this, a
    // followed link to a parent folder would recurse without end.
    if (!walk->entered.insert({status.id.device, status.id.inode}).second) return;
    std::vector<Entry> entries;
    int errorNumber = 0;
    if (!list_folder(path, &entries, &errorNumber)) {
        walk->problems->push_back(path +
                                  ": cannot read the folder: " + system_error_text(errorNumber));
        return;
    }
    for (const Entry &entry : entries) {
        if (entry.link && !walk->followLinks) continue;
        std::string inside = path + entry.name;
        if (entry.folder) {
            walk_folder(walk, inside + "/", below + entry.name + "/");
        } else if (file_status(inside).kind == FileKind::Regular && looks_like_pcx_or_dcx(inside)) {
            walk->files->push_back(TreeFile{inside, below});
        }
    }
}

}  // namespace

bool looks_like_pcx_or_dcx(const std::string &path) {
    std::FILE *file = file_open(path, "rb");
    if (file == nullptr) return false;
    uint8_t head[4] = {};
    size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (got < sizeof head) return false;
    if (std::equal(head, head + 4, kDcxMagic)) return true;
    // Version 1 is refused, while 0 and 2 to 5 pass. One byte alone would match too many files, so
    // four must agree.
    bool version = head[1] == 0 || (head[1] >= 2 && head[1] <= 5);
    bool bits = head[3] == 1 || head[3] == 2 || head[3] == 4 || head[3] == 8;
    return head[0] == kPcxManufacturer && version && head[2] <= kPcxEncodingRle && bits;
}

void find_tree_files(const std::string &root, bool followLinks, std::vector<TreeFile> *files,
                     std::vector<std::string> *problems) {
    Walk walk{followLinks, {}, files, problems};
    std::string folder = root;
    if (!is_separator(folder.back())) folder += '/';
    walk_folder(&walk, folder, std::string());
}
