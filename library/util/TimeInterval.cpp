// Durations in long, abbreviated and clock forms. See Describers.h.
#include <cstdint>
#include <cstring>

#include "library/util/AppendText.h"
#include "library/util/Describers.h"
#include "library/util/StringPrimitives.h"
#include "platform/toolbox/TextUtils.h"

namespace {

struct TimeUnit {
    UInt32 divisor;  // to the next unit up; 0 for years, the highest
    SInt32 next;
    const char* longWord;
    const char* shortWord;
    const char* clockSeparator;
    bool clockWritesZero;
};

// An unknown unit counts as seconds. The years entry names itself as next, but its divisor of 0
// stops the recursion before next is used.
const TimeUnit& UnitOf(SInt32 unit) {
    static const TimeUnit kSeconds{60, kTimeUnitMinutes, " seconds", "s", "", false};
    static const TimeUnit kMinutes{60, kTimeUnitHours, " minutes", "m", ":", true};
    static const TimeUnit kHours{24, kTimeUnitDays, " hours", "h", ":", true};
    static const TimeUnit kDays{365, kTimeUnitYears, " days", "d", " ", true};
    static const TimeUnit kYears{0, kTimeUnitYears, " years", "y", "/", false};
    switch (unit) {
        case kTimeUnitMinutes: return kMinutes;
        case kTimeUnitHours: return kHours;
        case kTimeUnitDays: return kDays;
        case kTimeUnitYears: return kYears;
        default: return kSeconds;
    }
}

using vesko::util::AppendText;

// Writes v in decimal; values above the signed range (a count of years given
// in years) keep their digits instead of turning negative.
void AppendUnsigned(StringPtr outS, UInt32 v) {
    Str255 digits;
    if (v <= 0x7FFFFFFFu) {
        NumToString(SInt32(v), digits);
    } else {
        // Room for the 10 digits of 4294967295 and a zero byte. The digits come out lowest first,
        // so they are filled in from the back and the text starts at text + n.
        char text[11];
        int n = 10;
        text[n] = 0;
        do {
            text[--n] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        ctopstr(text + n, digits);
    }
    ConCat(outS, digits, outS);
}

}  // namespace

extern "C" {

void TimeIntervalToString(SInt32 duration, SInt32 unit, SInt32 flags, StringPtr outS) noexcept {
    // The budget of units that may still be written, shared by all levels of the recursion. 256 is
    // more than the five units there are, so it sets no limit.
    SInt32 precisionCount = (flags & kTimeIntervalTwoUnits) != 0 ? 2 : 256;
    if (outS == nullptr) return;
    outS[0] = 0;
    // The magnitude is carried unsigned, so the lowest value has one.
    UInt32 magnitude = UInt32(duration);
    if (duration < 0) {
        // Unsigned negation is defined for the lowest value too: -2147483648 gives 2147483648.
        magnitude = 0u - magnitude;
        AppendText(outS, "- ");
    } else if (duration == 0) {
        // The recursion skips a zero part in the long and abbreviated forms, so without this a
        // zero duration would give an empty string there.
        AppendText(outS, "0");
    }
    TimeIntervalToStringRecursion(magnitude, unit, flags, &precisionCount, outS);
}

// Each level hands the quotient to the next unit up before it writes its own remainder, so the
// largest unit comes first. 3725 seconds is 62 minutes and 5 seconds, and 62 minutes is 1 hour and
// 2 minutes: "1 hour 2 minutes 5 seconds".
void TimeIntervalToStringRecursion(UInt32 duration, SInt32 unit, SInt32 flags, SInt32* precisionCount,
                                   StringPtr outS) noexcept {
    if (outS == nullptr || precisionCount == nullptr) return;
    const TimeUnit& u = UnitOf(unit);
    const bool years = u.divisor == 0;
    bool first = true;
    // The test for years also keeps the divisor of 0 out of the division here and the remainder
    // below.
    if (!years && duration >= u.divisor) {
        TimeIntervalToStringRecursion(duration / u.divisor, u.next, flags, precisionCount, outS);
        first = false;
    }
    // A unit uses up the budget even when its value is zero and nothing is written. With two
    // units, 86460 seconds (1 day, 0 hours, 1 minute) gives just "1 day". The test against
    // INT32_MIN keeps the decrement from overflowing.
    SInt32 c = *precisionCount;
    *precisionCount = c > INT32_MIN ? c - 1 : c;
    if (c <= 0) return;

    UInt32 v = years ? duration : duration % u.divisor;
    const bool abbreviated = (flags & kTimeIntervalAbbreviated) != 0;
    const bool clock = (flags & kTimeIntervalClock) != 0;
    if (v == 0 && !(clock && u.clockWritesZero)) return;

    if (!years && !first) AppendText(outS, " ");
    AppendUnsigned(outS, v);
    // The abbreviated form wins when both form flags are set.
    AppendText(outS, abbreviated ? u.shortWord : clock ? u.clockSeparator : u.longWord);
    // Every long word ends in "s", so dropping the last byte gives the singular: "1 hours" becomes
    // "1 hour".
    if (v == 1 && !abbreviated && !clock && outS[0] > 0) outS[0] = static_cast<unsigned char>(outS[0] - 1);
}

}  // extern "C"
