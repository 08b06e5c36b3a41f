// Clock and date texts. See DateTime.h.
#include "platform/toolbox/DateTimeTestAids.h"

#include <time.h>

#include <string>

#include "platform/Boundary.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1904-01-01 to 1970-01-01, and seconds likewise.
constexpr int64_t kDays1904To1970 = 24107;
// 24107 * 86400 = 2082844800, which GetDateTime adds to move host time to the 1904 epoch.
constexpr int64_t kSeconds1904To1970 = kDays1904To1970 * kSecondsPerDay;

// A separate flag, so that 0 remains usable as a fixed time.
bool gFixed = false;
UInt32 gFixedSecs = 0;

const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// C++ division truncates toward zero, which would put times before 1904 on the wrong day: -1 /
// 86400 is 0, but FloorDiv gives -1.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

// Writes a length byte and at most 255 characters, cutting longer text; bytes of `out` after the
// text keep their old values.
void StoreText(const std::string& text, unsigned char* out) {
    size_t n = text.size() > 255 ? 255 : text.size();
    out[0] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) out[1 + i] = static_cast<unsigned char>(text[i]);
}

std::string TwoDigits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// Hours 0 and 12 both show as 12: 00:05 is 12:05 AM, 12:05 is 12:05 PM and 13:05 is 1:05 PM.
std::string TimeText(const vesko::toolbox::CivilTime& t, bool wantSeconds) {
    int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    std::string s = std::to_string(hour12) + ":" + TwoDigits(t.minute);
    if (wantSeconds) s += ":" + TwoDigits(t.second);
    s += t.hour < 12 ? " AM" : " PM";
    return s;
}

// Any form other than shortDate and abbrevDate gives the full names.
std::string DateText(const vesko::toolbox::CivilTime& t, DateForm form) {
    std::string year = std::to_string(t.year);
    std::string day = std::to_string(t.day);
    if (form == shortDate) return std::to_string(t.month) + "/" + day + "/" + year;
    std::string weekday = kDayNames[t.weekday];
    std::string month = kMonthNames[t.month - 1];
    if (form == abbrevDate) {
        // Relies on every weekday and month name having at least three letters; resize would pad a
        // shorter one with zero bytes.
        weekday.resize(3);
        month.resize(3);
    }
    return weekday + ", " + month + " " + day + ", " + year;
}

}  // namespace

namespace vesko::toolbox {

// Days to a civil date: the days are counted from 0000-03-01 so that the
// leap day ends each year, then split into 400-year eras of 146097 days.
// Every intermediate stays far below 2^63 for any day count that a 64-bit
// second count gives (about 1.07e14 days either way).
CivilTime CivilFromLongDateTime(LongDateTime secs) {
    int64_t days = FloorDiv(secs, kSecondsPerDay);
    int64_t secOfDay = secs % kSecondsPerDay;  // days * 86400 itself may not fit
    // The remainder takes the sign of `secs`, so it is moved into 0 to 86399 to match the floored
    // day. For -1, day -1 and second 86399 give 23:59:59.
    if (secOfDay < 0) secOfDay += kSecondsPerDay;

    CivilTime t{};
    t.hour = int(secOfDay / 3600);
    t.minute = int(secOfDay / 60 % 60);
    t.second = int(secOfDay % 60);
    // Gives 0 for Sunday, matching kDayNames. Day 0 gives 0 - 0 + 5 = 5, Friday; day 2 gives 2 - 7
    // + 5 = 0.
    t.weekday = int(days - FloorDiv(days + 5, 7) * 7 + 5);  // 1904-01-01 was a Friday

    // 719468 is the number of days from 0000-03-01 to 1970-01-01. Day 0 gives z 695361, era 4, doe
    // 110973, yoe 303, doy 306 and mp 10, hence 1904-01-01.
    int64_t z = days - kDays1904To1970 + 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t doe = z - era * 146097;                                       // [0, 146096]
    // Takes the leap days out before dividing by 365; the last term keeps the final day of an era
    // in year 399.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    // From March on, five months in a row total 153 days, so integer arithmetic finds the month
    // without a table; (153 * mp + 2) / 5 is the number of days before month mp.
    int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
    t.day = int(doy - (153 * mp + 2) / 5 + 1);
    t.month = int(mp < 10 ? mp + 3 : mp - 9);
    // Counted years start in March, so January and February belong to the next civil year.
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    return t;
}

// Affects GetDateTime alone and lasts until ClearFixedDateTime.
void SetFixedDateTime(UInt32 secs) {
    gFixed = true;
    gFixedSecs = secs;
}

void ClearFixedDateTime() { gFixed = false; }

}  // namespace vesko::toolbox

extern "C" {

void GetDateTime(UInt32* secs) noexcept try {
    if (secs == nullptr) return;
    // The fixed value is given as it stands, with no time zone offset added.
    if (gFixed) {
        *secs = gFixedSecs;
        return;
    }
    time_t now = time(nullptr);
    struct tm local {};
    int64_t offset = 0;
    // The result is local time, including any daylight saving shift; if the conversion fails the
    // offset stays 0 and the result is UTC.
    if (localtime_r(&now, &local) != nullptr) offset = local.tm_gmtoff;
    // The host's clock is 32 bits wide and wraps.
    *secs = static_cast<UInt32>(static_cast<uint64_t>(int64_t(now) + offset + kSeconds1904To1970));
}
VESKO_FAILS_WITH()

void LongTimeString(const LongDateTime* dateTime, Boolean wantSeconds, Handle /*intlParam*/, Str255 result) noexcept
    try {
    if (result == nullptr) return;
    // A null time still leaves a valid, empty string in `result`.
    if (dateTime == nullptr) {
        result[0] = 0;
        return;
    }
    StoreText(TimeText(vesko::toolbox::CivilFromLongDateTime(*dateTime), wantSeconds != 0), result);
}
VESKO_FAILS_WITH()

void LongDateString(const LongDateTime* dateTime, DateForm longFlag, Str255 result, Handle /*intlHandle*/) noexcept
    try {
    if (result == nullptr) return;
    if (dateTime == nullptr) {
        result[0] = 0;
        return;
    }
    // The weekday and month from CivilFromLongDateTime are within the name tables' bounds for any
    // input, which DateText relies on.
    StoreText(DateText(vesko::toolbox::CivilFromLongDateTime(*dateTime), longFlag), result);
}
VESKO_FAILS_WITH()

}  // extern "C"
