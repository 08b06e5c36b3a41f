// The typed facts of a job document that the index keeps
// (tools/common/Facts.h): read from the job's records with the job library,
// in the import worker of vesko-index, never in the tool's own process.
#pragma once

#include <optional>
#include <string>

#include "platform/MacTypes.h"
#include "tools/common/Facts.h"
#include "tools/jobtool/StoredJob.h"

namespace vesko::jobtool {

// Every com_vesko_job_* fact that `job` has, in the order of kFactNames: a
// fact of the properties record only when the job has one, a text only
// when it is not empty, a time only when it is set, a per-node list with a
// value for each node that has one (none: absent). The file's own facts
// (its size and modification date) are not the job's and are not read
// here.
tools::FactList IndexFactsOf(const StoredJob& job);

// The facts of the job that the document at `path` holds under id 0, the
// one the importer reads. Throws std::runtime_error naming the file when it
// is no job document or its job cannot be read.
tools::FactList DocumentFacts(const std::string& path);

// A time of a job's records, local wall-clock seconds since 1904, as an
// instant in seconds since 1970 UTC: the wall-clock time read in the time
// zone of this process (TZ), its daylight saving time found for that date.
// Nothing for 0 (not set) and for a time outside the years 1 to 9999.
std::optional<double> InstantOfLocalTime(LongDateTime seconds);

}  // namespace vesko::jobtool
