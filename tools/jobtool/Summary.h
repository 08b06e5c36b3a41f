// The summary of a job for people: `vesko-job show --summary`.
#pragma once

#include <string>

#include "tools/jobtool/JobFacts.h"

namespace vesko::jobtool {

// A time in the reader's own form (strftime's %c in the LC_TIME locale
// in force), "not set" for 0, "out of range" outside the years 1 to 9999.
std::string LocalTimeText(LongDateTime seconds);

// The header (name, state, library, times, node count) and a table of the
// nodes aligned in columns, each line ending in a line feed.
std::string SummaryText(const JobFacts& job);

}  // namespace vesko::jobtool
