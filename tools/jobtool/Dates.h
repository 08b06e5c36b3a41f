// Dates of job records as people read and write them.
//
// A LongDateTime counts seconds since 1904-01-01 00:00 in local time: it
// names a wall-clock time, not an instant, so turning it into a calendar date
// and back is plain calendar arithmetic and never depends on the time zone
// of the machine that runs the tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/MacTypes.h"

namespace vesko::jobtool {

// "YYYY-MM-DD HH:MM:SS" for a count whose date falls in the years 1 to 9999;
// nothing for counts outside them.
std::optional<std::string> FormatLongDateTime(LongDateTime seconds);

// The count of a "YYYY-MM-DD HH:MM:SS" text (a 'T' may stand for the space);
// nothing for any other text or a date or time that does not exist
// (2005-02-30, 24:00:00).
std::optional<LongDateTime> ParseLongDateTime(std::string_view text);

}  // namespace vesko::jobtool
