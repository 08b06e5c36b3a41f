// The interface pattern of the host's plug-in model: a factory makes an
// instance, the caller asks the instance for an interface by UUID and calls
// through the interface's table of function pointers. Every interface table
// starts with the same four slots; the instance counts its references and
// frees itself with the last Release.
#pragma once

#include "platform/cf/CoreFoundation.h"

extern "C" {

using HRESULT = SInt32;
using ULONG = UInt32;
using LPVOID = void*;
// An interface id, passed by value.
using REFIID = CFUUIDBytes;

enum : HRESULT {
    S_OK = 0,
    E_NOINTERFACE = static_cast<HRESULT>(0x80000004),
};

// A plug-in's exported factory: the new instance for `typeUUID`, or null.
using CFPlugInFactoryFunction = void* (*)(CFAllocatorRef allocator, CFUUIDRef typeUUID);

// The first slots of every interface table.
#define IUNKNOWN_C_GUTS                                                    \
    void* _reserved;                                                       \
    HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv); \
    ULONG (*AddRef)(void* thisPointer);                                    \
    ULONG (*Release)(void* thisPointer)

struct IUnknownVTbl {
    IUNKNOWN_C_GUTS;
};

}  // extern "C"

// The base interface that every instance gives out:
// 00000000-0000-0000-C000-000000000046.
#define IUnknownUUID                                                                                                \
    CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, \
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
