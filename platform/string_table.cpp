// The native string table: every message of res/messages.inc as an {id,
// text} entry, so the texts live in that one list for both builds (the
// Windows build's resource script includes the same list).
#include <stdint.h>

#include "../include/tsfl.h"
#include "string_table.h"

namespace {

struct StringTableEntry {
    uint32_t id;
    const char *text;
};

constexpr StringTableEntry kStringTable[] = {
#define TSFL_MESSAGE(id, text) {id, text},
#include "../res/messages.inc"
#undef TSFL_MESSAGE
};

// ID 0 means "no message" to the filter, and a lookup takes the first match,
// so the list may hold neither ID 0 nor an ID twice.
constexpr bool ids_are_valid() {
    for (const StringTableEntry &entry : kStringTable) {
        if (entry.id == 0) return false;
        int matches = 0;
        for (const StringTableEntry &other : kStringTable) {
            if (other.id == entry.id) ++matches;
        }
        if (matches != 1) return false;
    }
    return true;
}
static_assert(ids_are_valid(), "message IDs must be non-zero and unique");

}  // namespace

const char *string_table_text(uint32_t id) {
    for (const StringTableEntry &entry : kStringTable) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}
