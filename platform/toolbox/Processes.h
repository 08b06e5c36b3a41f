// Process Manager over /proc.
//
// A process serial number is {1, pid} for a process of this host;
// {0, kNoProcess} starts and ends a walk and {0, kCurrentProcess} names the
// calling process. GetNextProcess walks the processes in ascending pid.
//
// A process's application: the bundle whose Contents/MacOS folder holds its
// executable (/proc/PID/exe), or else the executable itself. Its signature
// and type: the creator and type of the executable's Finder information
// when either is set (a missing one reads '????'); else the bundle's
// CFBundleSignature and CFBundlePackageType (four characters each); else
// '????'. Its name: the bundle's folder name without ".app", or the
// executable's name (as the File Manager names it, Mac Roman). A process
// whose executable cannot be read (another user's, a kernel thread, a
// deleted file) has the name of /proc/PID/comm, '????' for both codes and
// an FSSpec of zeros.
#pragma once

#include "platform/MacTypes.h"
#include "platform/files/Files.h"

struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
};
using ProcessSerialNumberPtr = ProcessSerialNumber*;

enum : UInt32 { kNoProcess = 0, kSystemProcess = 1, kCurrentProcess = 2 };
enum : OSErr { procNotFound = -600 };

constexpr OSType kUnknownProcessCode = FourCC("????");

// In memory only. processInfoLength must be sizeof(ProcessInfoRec).
struct ProcessInfoRec {
    UInt32 processInfoLength;
    StringPtr processName;  // out when not null: a Str255 buffer
    ProcessSerialNumber processNumber;
    UInt32 processType;
    OSType processSignature;
    UInt32 processMode;
    Ptr processLocation;
    UInt32 processSize;  // resident bytes (2^32 - 1 at most)
    UInt32 processFreeMem;
    ProcessSerialNumber processLauncher;  // the parent process
    UInt32 processLaunchDate;
    UInt32 processActiveTime;
    FSSpecPtr processAppSpec;  // out when not null: the application's file
};
using ProcessInfoRecPtr = ProcessInfoRec*;

extern "C" {

// paramErr for null.
VESKO_API OSErr GetCurrentProcess(ProcessSerialNumber* PSN) noexcept;
// The process after *PSN ({0, kNoProcess}: the first). At the end:
// procNotFound with *PSN set to {0, kNoProcess}. paramErr for null or for a
// serial number that no walk gives.
VESKO_API OSErr GetNextProcess(ProcessSerialNumber* PSN) noexcept;
// paramErr for a null argument or a processInfoLength other than the
// record's size; procNotFound for a process that is not (or no longer)
// there.
VESKO_API OSErr GetProcessInformation(const ProcessSerialNumber* PSN, ProcessInfoRec* info) noexcept;

}  // extern "C"
