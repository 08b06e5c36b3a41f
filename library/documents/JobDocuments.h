// Job documents: saving a job and reading it back.
//
// A job document is a container file (ContainerFiles.h) of type 'Job ' and
// creator 'VSKO' holding, under one id, the job's flattened block as a
// 'Job ' resource and, optionally, a 'long' resource: four big-endian bytes
// of flags chosen by whoever saved the job.
#pragma once

#include "library/jobs/JobRecords.h"
#include "platform/MacTypes.h"
#include "platform/files/Files.h"

// Finder type of a job document (its creator is kVeskoCreator, 'VSKO').
constexpr OSType kJobDocumentFileType = FourCC("Job ");

extern "C" {

// Opens the document, reads its 'Job ' resource `id` and, when flagsP is
// given, its 'long' resource `id` into *flagsP, closes it and, when
// deleteFile is nonzero, deletes it. Gives the stored flattened job, owned
// by the caller (DisposeJobHandle), or null: for a null fsp; for a document
// that does not open (nothing is read or deleted; VeskoResourceError says
// why); and for a document without that job, or whose 'Job ' resource could
// not be read whole or is not a well-formed flattened job (the document is
// still deleted when asked). A 'Job ' record longer than the job its header
// describes can be is refused before it is read whole, so a damaged length
// costs no more than the job it should hold. *flagsP is left as it was when
// there is no 'long' resource of at least four bytes. Every path that opened the
// document ends with closing it, so VeskoResourceError then gives the
// close's result.
VESKO_API JobHandle ReadJobHandleFromFSSpec(const FSSpec* fsp, SInt16 deleteFile, SInt32 id, SInt32* flagsP) noexcept;

// Saves a copy of `jobH` (either form; the caller's job is not changed),
// flattened, as the 'Job ' resource `id` of the document `fsp`, which is
// created ('Job ', 'VSKO') when it does not exist and otherwise used with
// the resources it holds. A nonzero `flags` is stored as the 'long'
// resource `id`; 0 writes and removes nothing. Gives 0 when the job and the
// flags asked for were written; paramErr for a null argument; MemError's
// code (or -1) when the job cannot be copied or flattened or the flags'
// handle cannot be made; otherwise the container layer's error: the open's
// (-208 for an existing file that is not a container, which is left
// unchanged; tmfoErr when 16 containers are already open), or the failed
// write's (wrPermErr for a document that may only be read), or that of
// writing the document's data fork and then its sidecar through to the disk
// (FSFlushFork) or of closing it. A document created here stays, also when
// nothing could be written into it.
VESKO_API OSErr SaveJobHandleToFSSpec(JobHandle jobH, const FSSpec* fsp, SInt32 id, SInt32 flags) noexcept;

}  // extern "C"
