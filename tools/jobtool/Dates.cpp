// Dates of job records: LongDateTime values to and from the readable
// "YYYY-MM-DD hh:mm:ss" form, by calendar arithmetic on days (no time zone).
// See Dates.h.
#include "tools/jobtool/Dates.h"

#include <charconv>
#include <cstdio>

namespace vesko::jobtool {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March here, so a leap day comes last and cannot shift the months
    // after it; January and February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is first lowered by 399: year -1 gives
    // era -1 and yoe 399, never a negative yoe.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Added to an unsigned month, -3 wraps round and the sum wraps back, to 0 for March. January
    // has index 10, so 1904-01-01 gives doy 306; with yoe 303 and era 4 the result is -24107.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

// The date of a count of days from 1970-01-01.
constexpr Civil CivilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The last day of an era, doe 146096, would come out as year 400 without the final correction;
    // with it, 145999 / 365 gives 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they were taken from.
    return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr int64_t kDays1904 = DaysFromCivil(1904, 1, 1);
static_assert(kDays1904 == -24107);

constexpr bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` decimal digits at `pos`.
std::optional<unsigned> Digits(std::string_view text, size_t pos, size_t width) {
    if (pos + width > text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + unsigned(text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::string> FormatLongDateTime(LongDateTime seconds) {
    // Floor division, so that times before 1904 keep a time of day from 0 up.
    int64_t days = seconds / kSecondsPerDay;
    // One second before 1904 gives days 0 and rest -1, which become day -1 and 86399: 1903-12-31
    // 23:59:59.
    int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const Civil c = CivilFromDays(days + kDays1904);
    // Tested before the year is narrowed to int; four digits also keep the text at the 19
    // characters that ParseLongDateTime accepts.
    if (c.year < 1 || c.year > 9999) return std::nullopt;
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", int(c.year), c.month, c.day, int(rest / 3600),
                  int(rest / 60 % 60), int(rest % 60));
    return std::string(out);
}

std::optional<LongDateTime> ParseLongDateTime(std::string_view text) {
    // YYYY-MM-DD HH:MM:SS
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // The month is tested before DaysInMonth uses it as a table index, so this order must stay.
    // 1904-02-29 passes, 1900-02-29 does not.
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59)
        return std::nullopt;
    const int64_t days = DaysFromCivil(*year, *month, *day) - kDays1904;
    return days * kSecondsPerDay + int64_t(*hour) * 3600 + int64_t(*minute) * 60 + int64_t(*second);
}

}  // namespace vesko::jobtool
