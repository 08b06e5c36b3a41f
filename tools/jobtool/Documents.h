// Job documents on disk, through the job library: saving a described job as
// a document, and reading the job of a document back as a description or as
// its keyword text.
//
// Every failure is a std::runtime_error whose message names the file and the
// problem ("runs/a.job: not a job document (not a valid container file)").
#pragma once

#include <optional>
#include <string>

#include "platform/MacTypes.h"
#include "tools/jobtool/JobJson.h"
#include "tools/jobtool/StoredJob.h"

namespace vesko::jobtool {

struct MakeOptions {
    std::optional<SInt32> id;     // overrides the description's document.id (default 0)
    std::optional<SInt32> flags;  // overrides its document.flags (default 0)
    bool force = false;           // replace an existing document
};

// Builds the job of `description` (NewJobHandle and the add and set
// operations) and saves it as a new document at `path`. An existing file is
// replaced only with `force`, and only when it is a job document (never a
// folder, a description or any other file). A document that cannot be
// written completely is removed again.
void MakeDocument(const JobDescription& description, const std::string& path, const MakeOptions& options);

// The description of the job stored under `id` in the document at `path`.
Json ShowDocument(const std::string& path, SInt32 id);

// The records of the job stored under `id` in the document at `path`.
StoredJob ReadDocumentRecords(const std::string& path, SInt32 id);

// The keyword text of the job stored under `id`, as the importer stores it,
// converted from Mac Roman to UTF-8.
std::string DocumentText(const std::string& path, SInt32 id);

}  // namespace vesko::jobtool
