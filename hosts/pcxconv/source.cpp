// Inputs made readable by the filter: a file where it is, a stream copied
// to a temporary file once its first bytes are PCX or DCX (source.h).
#include "source.h"

#include <cerrno>
#include <cstdio>

#include "cleanup.h"
#include "output_file.h"
#include "page_rules.h"
#include "pcx_format.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

constexpr size_t kCopyBytes = 1u << 20;

// Copies `from` to a new temporary file whose name goes to `source->path`,
// once its first bytes are PCX or DCX: the filter decides, as it does when
// it opens a file, before anything more is read.
bool copy_stream(const FilterApi &api, std::FILE *from, Source *source, std::string *error) {
    // A header's worth, or all there is (the rest zero), as image_open asks.
    uint8_t probe[kPcxHeaderSize] = {};
    size_t probed = std::fread(probe, 1, sizeof probe, from);
    if (probed == 0 && std::ferror(from)) {
        *error = "cannot read: " + system_error_text(errno);
        return false;
    }
    if (probed < 4 || api.verify_img(probe) != 1) {
        *error = unrecognised_file_message(probe, static_cast<uint32_t>(probed));
        return false;
    }
    std::FILE *to = file_create_temporary("pcxconv-input", &source->path);
    if (to == nullptr) {
        *error = "cannot create a temporary file: " + system_error_text(errno);
        return false;
    }
    source->copied = true;
    source->cleanupSlot = cleanup_register(source->path);
    static char buffer[kCopyBytes];
    uint64_t total = probed;
    size_t got;
    bool ok = std::fwrite(probe, 1, probed, to) == probed;
    if (!ok) {
        *error = "cannot copy to a temporary file: " + system_error_text(errno);
    }
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, from)) > 0) {
        total += got;
        if (total > kLargestCopy) {
            *error = "is longer than 4 GiB, more than the filter can read";
            ok = false;
        } else if (std::fwrite(buffer, 1, got, to) != got) {
            *error = "cannot copy to a temporary file: " + system_error_text(errno);
            ok = false;
        }
    }
    if (ok && std::ferror(from)) {
        *error = "cannot read: " + system_error_text(errno);
        ok = false;
    }
    if (std::fclose(to) != 0 && ok) {
        *error = "cannot copy to a temporary file: " + system_error_text(errno);
        ok = false;
    }
    return ok;
}

}  // namespace

bool source_prepare(const FilterApi &api, const std::string &name, Source *source,
                    std::string *error) {
    *source = Source{};
    source->name = name;
    source->cleanupSlot = -1;
    if (name == kStandardStream) {
#if !defined(_WIN32)
        struct stat info;
        if (fstat(0, &info) == 0 && S_ISREG(info.st_mode)) {
            source->hasId = true;
            source->id =
                FileId{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
        }
#endif
        return copy_stream(api, standard_input(), source, error);
    }
    FileStatus status = file_status(name);
    switch (status.kind) {
        case FileKind::Missing:
            *error = "cannot open: " + system_error_text(status.errorNumber);
            return false;
        case FileKind::Folder:
            *error = "is a folder";
            return false;
        case FileKind::Regular:
            source->path = name;
            source->hasId = true;
            source->id = status.id;
            return true;
        case FileKind::Other:
            break;
    }
    std::FILE *stream = file_open(name, "rb");
    if (stream == nullptr) {
        *error = "cannot open: " + system_error_text(errno);
        return false;
    }
    bool ok = copy_stream(api, stream, source, error);
    std::fclose(stream);
    return ok;
}

void source_release(Source *source) {
    if (source->copied) {
        file_remove(source->path);
        cleanup_release(source->cleanupSlot);
        source->copied = false;
        source->cleanupSlot = -1;
    }
}
