// Feeds files to the gdk-pixbuf loader module through gdk-pixbuf's
// incremental interface (begin_load, load_increment in small pieces,
// stop_load), as GdkPixbufLoader does, and checks what comes back: a pixbuf
// whose every row was announced, or a GLib error of gdk-pixbuf's domain with
// a message; never both, never neither. A multi-page file's animation is
// turned through every page, as a viewer plays it. Built with the
// sanitizers, it runs the module over the fuzz corpora.
//   pixbuf_loader_harness MODULE.so FILE-OR-FOLDER...
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <dlfcn.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The user data of one load, filled in by the callbacks and judged by load_once after stop_load.
// It holds its own references to the pixbuf and animation, so both outlive the module's context.
struct Observed {
    GdkPixbuf *pixbuf = nullptr;
    GdkPixbufAnimation *animation = nullptr;  // a multi-page file's pages
    int prepared = 0;
    // The sum of the heights of all updates, not a set of rows: a 10-row pixbuf announced as 4, 4
    // and 3 rows gives 11 and fails the check.
    int rowsUpdated = 0;
    bool outside = false;  // an update outside the pixbuf
    bool askSize = true;
    bool refuseSize = false;  // answer 0 x 0, as gdk_pixbuf_get_file_info does
};

void on_size(gint *width, gint *height, gpointer data) {
    auto *observed = static_cast<Observed *>(data);
    // The module's own size is checked before it may be overwritten with the refusal below.
    if (*width <= 0 || *height <= 0) {
        observed->outside = true;
    }
    if (observed->refuseSize) {
        *width = 0;
        *height = 0;
    }
}

void on_prepared(GdkPixbuf *pixbuf, GdkPixbufAnimation *animation, gpointer data) {
    auto *observed = static_cast<Observed *>(data);
    // Counts every call, while only the first pixbuf is kept, so a second announcement shows up as
    // a count other than 1.
    ++observed->prepared;
    if (observed->pixbuf == nullptr) {
        observed->pixbuf = static_cast<GdkPixbuf *>(g_object_ref(pixbuf));
    }
    if (animation != nullptr && observed->animation == nullptr) {
        observed->animation = static_cast<GdkPixbufAnimation *>(g_object_ref(animation));
    }
}

// The animation iterator's calls take a GTimeVal, which GLib has deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// Turns the pages through to the first again, a frame's delay at a time:
// the static image is the prepared pixbuf, and every frame a picture.
bool walk_frames(GdkPixbufAnimation *animation, GdkPixbuf *first, std::string *problem) {
    // Compares pointers, not pixels: both must be the same object. The call lends its result, so
    // there is nothing to release.
    if (gdk_pixbuf_animation_get_static_image(animation) != first) {
        *problem = "an animation whose static image is not the prepared pixbuf";
        return false;
    }
    const char *pages = gdk_pixbuf_get_option(first, "pages");
    // Without a "pages" option the count is 0 and the loop below still looks at one frame. With 3
    // pages it takes turns 0 to 3, the last being the return to the first page.
    int count = pages == nullptr ? 0 : std::atoi(pages);
    // The iterator goes by the time it is handed, so any start will do and no real waiting is
    // needed.
    GTimeVal time = {1000, 0};
    GdkPixbufAnimationIter *iter = gdk_pixbuf_animation_get_iter(animation, &time);
    bool ok = true;
    for (int turn = 0; ok && turn <= count; ++turn) {
        GdkPixbuf *frame = gdk_pixbuf_animation_iter_get_pixbuf(iter);
        // A delay of -1 would mean that the frame stays forever; the check below refuses it, since
        // the pages are meant to turn.
        int delay = gdk_pixbuf_animation_iter_get_delay_time(iter);
        ok = frame != nullptr && gdk_pixbuf_get_width(frame) > 0 &&
             gdk_pixbuf_get_height(frame) > 0 && delay > 0;
        // Milliseconds to microseconds: a delay of 100 moves the clock on by 100000, just enough
        // for the next frame to be due.
        g_time_val_add(&time, static_cast<glong>(delay) * 1000);
        gdk_pixbuf_animation_iter_advance(iter, &time);
    }
    g_object_unref(iter);
    if (!ok) {
        *problem = "an animation frame without a picture or a delay";
    }
    return ok;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void on_updated(GdkPixbuf *pixbuf, int x, int y, int width, int height, gpointer data) {
    auto *observed = static_cast<Observed *>(data);
    // The rectangle must have an area and lie wholly within the pixbuf; touching the right or
    // bottom edge is allowed.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > gdk_pixbuf_get_width(pixbuf) ||
        y + height > gdk_pixbuf_get_height(pixbuf)) {
        observed->outside = true;
    }
    observed->rowsUpdated += height;
}

// Appends to `bytes`, so the caller passes an empty vector. An empty file counts as read and
// yields no bytes.
bool read_file(const std::string &path, std::vector<guchar> *bytes) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    guchar chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    std::fclose(file);
    return true;
}

void collect(const std::string &path, std::vector<std::string> *files) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR *folder = opendir(path.c_str());
    if (folder == nullptr) {
        return;
    }
    while (dirent *entry = readdir(folder)) {
        // Skips hidden names and, with them, "." and "..", which would make the recursion endless.
        if (entry->d_name[0] != '.') {
            collect(path + "/" + entry->d_name, files);
        }
    }
    closedir(folder);
}

// One load of `bytes` in pieces of `piece` bytes; false and a message when
// the module broke a rule.
bool load_once(const GdkPixbufModule &module, const std::vector<guchar> &bytes, size_t piece,
               bool refuseSize, std::string *problem, bool *decoded) {
    Observed observed;
    observed.refuseSize = refuseSize;
    GError *error = nullptr;
    gpointer context = module.begin_load(on_size, on_prepared, on_updated, &observed, &error);
    if (context == nullptr) {
        *problem = "begin_load failed";
        g_clear_error(&error);
        return false;
    }
    bool fed = true;
    for (size_t at = 0; fed && at < bytes.size(); at += piece) {
        // The last piece may be shorter: 1000 bytes in pieces of 509 go in as 509 and 491. An
        // empty file goes straight to stop_load.
        size_t count = bytes.size() - at < piece ? bytes.size() - at : piece;
        fed = module.load_increment(context, bytes.data() + at, static_cast<guint>(count), &error);
    }
    GError *stopError = nullptr;
    // Called after a failed increment too, since it ends the load and releases the context. The
    // first error is already held then, so no second one is asked for.
    bool stopped = module.stop_load(context, fed ? &stopError : nullptr);
    if (!fed) {
        // Moves the error over, so that both kinds of failure meet the same test below and it is
        // freed only once.
        stopError = error;
        error = nullptr;
        stopped = false;
    }
    bool ok = true;
    if (stopped) {
        if (stopError != nullptr) {
            *problem = "success with an error set";
            ok = false;
        } else if (refuseSize) {
            // With the size refused, the module may succeed or fail, but it must not prepare a
            // pixbuf.
            if (observed.pixbuf != nullptr) {
                *problem = "a pixbuf although the size was answered with 0";
                ok = false;
            }
        } else if (observed.pixbuf == nullptr || observed.prepared != 1) {
            *problem = "success without one prepared pixbuf";
            ok = false;
        } else if (observed.rowsUpdated != gdk_pixbuf_get_height(observed.pixbuf)) {
            *problem = "success with rows never announced";
            ok = false;
        } else if (observed.animation != nullptr) {
            ok = walk_frames(observed.animation, observed.pixbuf, problem);
        }
        *decoded = observed.pixbuf != nullptr;
    } else if (stopError == nullptr || stopError->domain != GDK_PIXBUF_ERROR ||
               stopError->message == nullptr || stopError->message[0] == '\0') {
        *problem = "a failure without a gdk-pixbuf error and message";
        ok = false;
    }
    // Checked last and for failed loads as well, so this message replaces an earlier one.
    if (observed.outside) {
        *problem = "a size or update outside the picture";
        ok = false;
    }
    g_clear_error(&stopError);
    g_clear_error(&error);
    if (observed.pixbuf != nullptr) {
        g_object_unref(observed.pixbuf);
    }
    if (observed.animation != nullptr) {
        g_object_unref(observed.animation);
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pixbuf_loader_harness MODULE.so FILE-OR-FOLDER...\n");
        return 2;
    }
    // RTLD_NOW resolves the module's functions at once, so a missing one is reported here and not
    // in the middle of a load.
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    using FillVtable = void (*)(GdkPixbufModule *);
    using FillInfo = void (*)(GdkPixbufFormat *);
    FillVtable fillVtable;
    FillInfo fillInfo;
    void *vtableSymbol = dlsym(library, "fill_vtable");
    void *infoSymbol = dlsym(library, "fill_info");
    if (vtableSymbol == nullptr || infoSymbol == nullptr) {
        std::fprintf(stderr, "%s: no fill_vtable or fill_info\n", argv[1]);
        return 2;
    }
    // dlsym yields an object pointer; copying its bytes avoids a cast to a function pointer, which
    // C++ supports only conditionally.
    std::memcpy(&fillVtable, &vtableSymbol, sizeof fillVtable);
    std::memcpy(&fillInfo, &infoSymbol, sizeof fillInfo);
    // Zeroed first, so that whatever the module leaves unfilled is found as null below.
    GdkPixbufModule module{};
    GdkPixbufFormat info{};
    fillVtable(&module);
    fillInfo(&info);
    if (module.begin_load == nullptr || module.load_increment == nullptr ||
        module.stop_load == nullptr || info.name == nullptr || info.signature == nullptr) {
        std::fprintf(stderr, "%s: an incomplete module\n", argv[1]);
        return 2;
    }

    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        collect(argv[i], &files);
    }
    // Pieces from one byte to more than a page, in turn, and the size
    // question answered with 0 now and then.
    const size_t pieces[] = {1, 3, 64, 509, 4096, 1u << 20};
    int failures = 0;
    int decoded = 0;
    for (size_t index = 0; index < files.size(); ++index) {
        std::vector<guchar> bytes;
        if (!read_file(files[index], &bytes)) {
            std::fprintf(stderr, "%s: cannot read\n", files[index].c_str());
            ++failures;
            continue;
        }
        // Chosen by position in the list: files 0 and 6 go in byte by byte, file 5 in pieces of 1
        // MiB.
        size_t piece = pieces[index % (sizeof pieces / sizeof pieces[0])];
        std::string problem;
        bool picture = false;
        bool ok = load_once(module, bytes, piece, false, &problem, &picture);
        bool ignored = false;
        // Files 0, 7, 14 and so on are loaded a second time with the size refused, if the first
        // load kept the rules. `ignored` keeps that load out of the decoded count.
        if (ok && index % 7 == 0) {
            ok = load_once(module, bytes, 4096, true, &problem, &ignored);
        }
        if (!ok) {
            std::fprintf(stderr, "%s (pieces of %zu bytes): %s\n", files[index].c_str(), piece,
                         problem.c_str());
            ++failures;
        }
        decoded += picture ? 1 : 0;
    }
    std::printf("%zu files, %d decoded, %d refused, %d broken rules\n", files.size(), decoded,
                static_cast<int>(files.size()) - decoded - failures, failures);
    dlclose(library);
    // An empty list fails too, so a wrong path cannot pass for a good run. Status 1 is for the
    // files, 2 for a harness that could not start.
    return failures == 0 && !files.empty() ? 0 : 1;
}
