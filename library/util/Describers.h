// Describers: processors, machines, clocks, system versions, dates, memory
// sizes and durations turned into words and numbers.
//
// Text results are length-prefixed strings of at most 255 bytes in a Str255
// that the caller provides; every text operation does nothing when its
// output pointer is null. None of them reports a failure: a value without a
// name of its own gets a fallback text, and every value renders.
#pragma once

#include "platform/MacTypes.h"
#include "platform/toolbox/DateTime.h"

// Units and flags of TimeIntervalToString.
enum : SInt32 {
    kTimeUnitSeconds = 0,
    kTimeUnitMinutes = 1,
    kTimeUnitHours = 2,
    kTimeUnitDays = 3,
    kTimeUnitYears = 6,
};
enum : SInt32 {
    kTimeIntervalAbbreviated = 1,  // 1h 2m 5s
    kTimeIntervalClock = 2,        // 1: 2: 5, zero minutes, hours and days written
    kTimeIntervalTwoUnits = 4,     // at most the two highest units
};

extern "C" {

// The processor's name ("PowerPC G5 (970)"), or "Not Recognized (" code ")".
VESKO_API void CPUTypeToString(SInt32 cpuType, StringPtr outS) noexcept;
// The machine's name from the machine-name list 'STR#' 2049; for a code
// without an entry, entry 1, the code in decimal and entry 2. Empty (or the
// bare number) when the list is not available.
VESKO_API void MachineTypeToString(SInt32 machineType, StringPtr outS) noexcept;
// The clock in megahertz: a value of 1,000,000 or more counts hertz and
// gives MHz + 0.5; a smaller one counts megahertz and gives c + 0.5 (a
// multiple of 10) or c + 0.5 + c scaled into [0.5, 1) by a power of two.
VESKO_API double ClockSpeedToDouble(SInt32 processorClockSpeed) noexcept;
// The packed-digit version word as digits and points: 0x1049 "10.4.9",
// 0x1040 "10.4", 0x0922 "9.2.2"; bits 16 and up are ignored.
VESKO_API void OSVersionToString(SInt32 osVers, StringPtr outS) noexcept;
// The version word as one number: 0x1049 gives 10.49. The word is taken
// unsigned.
VESKO_API double OSVersionToDouble(SInt32 osVers) noexcept;
// The running system's version word (Gestalt 'sysv'), asked for once per
// process and cached; 0 when the host cannot tell, in which case the next
// call asks again.
VESKO_API UInt32 GetSystemVersion(void) noexcept;
// True (1) when the system is at least 10.0, 10.2, 10.3, 10.4.
VESKO_API Boolean RunningOnCarbonX(void) noexcept;
VESKO_API Boolean RunningOnCarbonXdot2(void) noexcept;
VESKO_API Boolean RunningOnCarbonXdot3(void) noexcept;
VESKO_API Boolean RunningOnCarbonXdot4(void) noexcept;
// *outSecsP receives the local time, 0 to 4294967295 seconds since
// 1904-01-01 00:00. Nothing for a null pointer.
VESKO_API void GetLongDateTime(LongDateTime* outSecsP) noexcept;
// outStr receives the time (with seconds when wantSecs), one space and the
// date in the form `format`. A null rawSecsP gives the empty string.
VESKO_API void TimeDateString(LongDateTime* rawSecsP, Boolean wantSecs, DateForm format, StringPtr outStr) noexcept;

// A byte count as "1023 bytes", "1.4 kB", "512.0 MB" or "> 4 GB" (the size
// is taken as unsigned 32 bits; tenths are cut, never rounded).
VESKO_API void MemorySizeToString(Size inMemS, StringPtr outS) noexcept;
// A 64-bit byte count as bytes, kB, MB, GB or TB with tenths.
VESKO_API void Memory64BitToString(UInt64 inMem, StringPtr outS) noexcept;
// 32 binary digits of `in`, bit 31 first.
VESKO_API void BitPatternToString(UInt32 in, StringPtr outS) noexcept;

// A duration in `unit`s as "1 hour 2 minutes 5 seconds", "1h 2m 5s" or
// "1: 2: 5" (flags above); "- " before a negative duration, "0" for none.
VESKO_API void TimeIntervalToString(SInt32 duration, SInt32 unit, SInt32 flags, StringPtr outS) noexcept;
// One level of it: appends the higher units first, then this one, counting
// *precisionCount down once per unit visited.
VESKO_API void TimeIntervalToStringRecursion(UInt32 duration, SInt32 unit, SInt32 flags, SInt32* precisionCount,
                                             StringPtr outS) noexcept;

}  // extern "C"
