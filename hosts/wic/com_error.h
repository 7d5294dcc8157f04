// The COM error text that carries a failure's message (the filter's, or the
// decoder's own) to the caller.
#ifndef TSPCX_WIC_COM_ERROR_H
#define TSPCX_WIC_COM_ERROR_H

#include <windows.h>

#include <string>

// Returns `result` after making `text` the thread's COM error description
// (IErrorInfo), as a caller's GetErrorInfo shows it.
HRESULT fail_with(HRESULT result, const std::string &text);

#endif
