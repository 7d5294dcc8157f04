// The one place that knows which build this is: the real Windows API on
// Windows, our own small layer with the same names everywhere else.
#ifndef TSFL_PLATFORM_H
#define TSFL_PLATFORM_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "../platform/winapi.h"
#endif

#endif
