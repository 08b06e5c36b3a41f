// Search text of jobs and nodes: lower-case keyword texts, each item
// followed by one space, zero-terminated in a handle that the caller owns
// and disposes of (DisposeHandle).
//
// Every record read here may come from a damaged document: text fields are
// read up to their terminator or their field's end, whichever comes first,
// and every number renders.
#pragma once

#include "library/jobs/JobRecords.h"
#include "platform/MacTypes.h"

extern "C" {

// The job's text: its display name, " job ", the file names from the last
// to the first, the file and node counts, the node texts from the last node
// to the first, and the properties text. Null for a null job or when the
// first allocation fails; a node or properties text that cannot be made or
// appended is left out. The job is only read (either form).
VESKO_API Handle NewStringHandleOfJobHandle(JobHandle inJobH) noexcept;
// The properties' text: subdirectory, start time, job type and state words,
// port, arguments, job id, submission time, measured start and end times,
// proxy address. The handle is the text's length + 4 bytes. Null for null
// or when memory is short.
VESKO_API Handle NewStringHandleOfJobProperties(JobPropertiesPtr prop) noexcept;
// Appends the text of src to the text of dest and resizes dest to the
// joined length + 4 bytes, zero after the text. Gives dest; null for a null
// argument or when dest cannot be resized, dest then unchanged. src stays
// as it was and stays the caller's.
VESKO_API Handle AppendCStringHandles(Handle dest, Handle src) noexcept;

// The node's text: name, address, busy/okay, pro, machine, processor,
// system, load, free memory, speed, processors, dual, clock, logical memory,
// free disk, physical memory, report time and software version. The handle
// is the text's length + 4 bytes. Null for null or when memory is short.
VESKO_API char** NewStringHandleOfNodeExtended(NodeExtendedPtr np) noexcept;
// The number of white-space separated words of searchS (each at most 255
// bytes; a longer run counts as several words) that occur in dataS, case
// and all. 0 for a null argument or an empty query.
VESKO_API SInt32 StringSearch(char* dataS, char* searchS) noexcept;

}  // extern "C"
