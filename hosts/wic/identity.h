// The decoder's identity: its class, the container format of PCX and DCX
// files, and the vendor, as WIC's registry and GetContainerFormat name them.
// The test program includes this file for the class it loads directly.
#ifndef TSPCX_WIC_IDENTITY_H
#define TSPCX_WIC_IDENTITY_H

#include <windows.h>

// {63C6F806-9A1D-4C36-88F8-3334493E68F7}
constexpr GUID kDecoderClsid = {
    0x63c6f806, 0x9a1d, 0x4c36, {0x88, 0xf8, 0x33, 0x34, 0x49, 0x3e, 0x68, 0xf7}};
// {A80548C7-C15A-4C8D-B76E-5A458C17C417}
constexpr GUID kContainerFormat = {
    0xa80548c7, 0xc15a, 0x4c8d, {0xb7, 0x6e, 0x5a, 0x45, 0x8c, 0x17, 0xc4, 0x17}};
// {DC557718-D6FC-40F6-95FF-E33D701A56D8}
constexpr GUID kVendor = {
    0xdc557718, 0xd6fc, 0x40f6, {0x95, 0xff, 0xe3, 0x3d, 0x70, 0x1a, 0x56, 0xd8}};

#endif
