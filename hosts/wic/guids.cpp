// The WIC interface and pixel-format GUIDs the decoder uses, defined once.
#include <initguid.h>

#include <wincodec.h>
