// <windows.h> as the host layer and its hosts include it: without the parts
// they never use (WIN32_LEAN_AND_MEAN). Includes nothing off Windows.
#ifndef TSPCX_HOST_WINDOWS_HEADERS_H
#define TSPCX_HOST_WINDOWS_HEADERS_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#endif
