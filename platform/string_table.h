// The module's string table as the native build holds it (platform/string_table.cpp,
// built from res/messages.inc), and the instance handle that names the module
// owning it (platform/module.cpp).
#ifndef TSFL_PLATFORM_STRING_TABLE_H
#define TSFL_PLATFORM_STRING_TABLE_H

#include <stdint.h>

#include "winapi.h"

// The text of a message ID, or null for an ID without text.
TSFL_PLATFORM_HIDDEN const char *string_table_text(uint32_t id);

// The module's instance handle, as its entry function receives it. Only this
// instance has the string table.
TSFL_PLATFORM_HIDDEN HINSTANCE platform_module_instance(void);

#endif
