// LoadStringA over the module's own string table.
#include <string.h>

#include "string_table.h"
#include "winapi.h"

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;

    // Another instance (null included) is a module without this table.
    const char *text = instance == platform_module_instance() ? string_table_text(id) : nullptr;
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }

    const size_t capacity = static_cast<size_t>(size) - 1;
    const size_t length = strlen(text);
    const size_t copied = length < capacity ? length : capacity;
    memcpy(buffer, text, copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}
