// Clock and date texts.
//
// GetDateTime reads the host's clock as local time in seconds since
// 1904-01-01 00:00 (unsigned 32 bits; it wraps in February 2040, as the
// host's clock does). The date texts take a LongDateTime, a signed 64-bit
// count of seconds since 1904-01-01 00:00 that is already local time: no
// time zone rule is applied. Every 64-bit value renders, INT64_MIN and
// INT64_MAX included; dates use the proleptic Gregorian calendar with
// astronomical year numbers (year 0 is the year before 1, -1 the one before
// that), written as plain decimal numbers however large.
//
// The texts are the host's US English forms:
//   LongTimeString   "12:00 AM", with seconds "12:00:00 AM"
//   LongDateString   shortDate  "1/1/1904"
//                    longDate   "Friday, January 1, 1904"
//                    abbrevDate "Fri, Jan 1, 1904"
//                    (any other form reads as longDate)
// The international resource handles are accepted and ignored. A null
// dateTime gives the empty string; a null result buffer is left alone.
#pragma once

#include "platform/MacTypes.h"

using DateForm = SInt8;
enum : DateForm { shortDate = 0, longDate = 1, abbrevDate = 2 };

extern "C" {

// *secs receives the current local time; nothing for a null pointer.
VESKO_API void GetDateTime(UInt32* secs) noexcept;
VESKO_API void LongTimeString(const LongDateTime* dateTime, Boolean wantSeconds, Handle intlParam,
                              Str255 result) noexcept;
VESKO_API void LongDateString(const LongDateTime* dateTime, DateForm longFlag, Str255 result,
                              Handle intlHandle) noexcept;

}  // extern "C"

namespace vesko::toolbox {

// A LongDateTime taken apart.
struct CivilTime {
    int64_t year;  // astronomical numbering
    int month;     // 1 to 12
    int day;       // 1 to 31
    int weekday;   // 0 Sunday to 6 Saturday
    int hour;      // 0 to 23
    int minute;
    int second;
};
VESKO_API CivilTime CivilFromLongDateTime(LongDateTime secs);

}  // namespace vesko::toolbox
