// Another process, preloaded into pcxconv (LD_PRELOAD): it writes "theirs"
// under an output's name just before pcxconv's call that would put its
// finished file (NAME.*.part) there, the worst moment for --no-clobber.
// PLACE_RACE_NO_LINKS=1 makes hard links fail as on FAT, and
// PLACE_RACE_NO_NOREPLACE=1 the rename that refuses to replace, as on file
// systems without it. Each name written goes on a line of PLACE_RACE_LOG.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

bool flag(const char *name) {
    const char *value = getenv(name);
    return value != nullptr && strcmp(value, "1") == 0;
}

bool is_finished_output(const char *from) {
    size_t length = strlen(from);
    return length > 5 && strcmp(from + length - 5, ".part") == 0;
}

// The other process's file, unless the name is taken already.
void write_theirs(const char *name) {
    int descriptor = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (descriptor < 0) return;
    (void)!write(descriptor, "theirs", 6);
    close(descriptor);
    const char *log = getenv("PLACE_RACE_LOG");
    FILE *out = log != nullptr ? fopen(log, "a") : nullptr;
    if (out != nullptr) {
        fprintf(out, "%s\n", name);
        fclose(out);
    }
}

template <typename Function>
Function real(const char *name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char *from, const char *to) {
    if (is_finished_output(from)) write_theirs(to);
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to,
                         unsigned int flags) {
    if (is_finished_output(from) && flags != 0 && flag("PLACE_RACE_NO_NOREPLACE")) {
        errno = EINVAL;
        return -1;
    }
    if (is_finished_output(from)) write_theirs(to);
    return real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2")(
        fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char *from, const char *to) {
    if (is_finished_output(from) && flag("PLACE_RACE_NO_LINKS")) {
        errno = EPERM;
        return -1;
    }
    if (is_finished_output(from)) write_theirs(to);
    return real<int (*)(const char *, const char *)>("link")(from, to);
}
