/* The part of the library's interface that a C program can call: memory
 * handles, building and reading jobs through their handles, saving and
 * reading job documents, paths, and a job's keyword text.
 *
 * Every procedure of the library has C linkage and is exported under its
 * own name, but most of the headers are C++ (C++20): the stored records are
 * structs of big-endian field types (JobRecords.h, Files.h), and a few
 * helpers are C++ only. This header declares, in plain C, those procedures
 * whose arguments are integers, character strings, handles and records that
 * C only passes along; their contracts are written where the C++ headers
 * declare them. An FSSpec is here an opaque 70-byte record, filled by
 * FSMakeFSSpec or PathToFSSpec; a JobHandle is a handle to a job that only the procedures
 * look into.
 *
 * Compiled as C++ the header includes the C++ headers, and its declarations
 * below must then agree with theirs, or the compiler stops: the C view
 * cannot drift from the interface.
 *
 *   #include <vesko/library/VeskoC.h>     cc prog.c $(pkg-config --cflags --libs vesko)
 */
#ifndef VESKO_LIBRARY_VESKOC_H
#define VESKO_LIBRARY_VESKOC_H

#ifdef __cplusplus

#include "library/VeskoDataStructures.h"
#include "library/VeskoLaunchEngine.h"
#include "library/VeskoUtil.h"
#include "platform/memory/Memory.h"

#define VESKO_C_NOEXCEPT noexcept
extern "C" {

#else

#include <stdint.h>

typedef int16_t SInt16;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int16_t OSErr;
typedef int32_t Size;
typedef uint8_t Boolean;
typedef char** Handle;

/* A file's place: volume, folder and name, 70 bytes as stored. */
typedef struct FSSpec {
    unsigned char bytes_[70];
} FSSpec;
_Static_assert(sizeof(FSSpec) == 70, "an FSSpec is 70 bytes");

/* A job in expanded or flattened form. */
typedef struct JobStruct JobStruct;
typedef JobStruct** JobHandle;

#define VESKO_C_NOEXCEPT

#endif

/* Memory handles (platform/memory/Memory.h). */
Handle NewHandle(Size size) VESKO_C_NOEXCEPT;
void DisposeHandle(Handle h) VESKO_C_NOEXCEPT;
Size GetHandleSize(Handle h) VESKO_C_NOEXCEPT;
void SetHandleSize(Handle h, Size newSize) VESKO_C_NOEXCEPT;
void HLock(Handle h) VESKO_C_NOEXCEPT;
void HUnlock(Handle h) VESKO_C_NOEXCEPT;
OSErr MemError(void) VESKO_C_NOEXCEPT;

/* Jobs (library/jobs/Jobs.h, JobAccessors.h). */
JobHandle NewJobHandle(void) VESKO_C_NOEXCEPT;
void DisposeJobHandle(JobHandle in) VESKO_C_NOEXCEPT;
SInt16 FlattenJobHandle(JobHandle in) VESKO_C_NOEXCEPT;
JobHandle DuplicateJobHandle(JobHandle in) VESKO_C_NOEXCEPT;
SInt16 IsJobHandleFlattened(JobHandle in) VESKO_C_NOEXCEPT;
SInt32 GetJobNumFiles(JobHandle in) VESKO_C_NOEXCEPT;
SInt32 GetJobNumNodes(JobHandle in) VESKO_C_NOEXCEPT;
SInt16 GetFileOfJob(JobHandle in, SInt32 id, FSSpec* fileP) VESKO_C_NOEXCEPT;
SInt16 AddFileToJob(JobHandle in, SInt32 id, const FSSpec* fileP) VESKO_C_NOEXCEPT;
SInt16 RemoveFileFromJob(JobHandle in, SInt32 id) VESKO_C_NOEXCEPT;
SInt16 RemoveNodeFromJob(JobHandle in, SInt32 id) VESKO_C_NOEXCEPT;
SInt16 GetNameOfJob(JobHandle in, char* outS) VESKO_C_NOEXCEPT;
SInt16 SetNameOfJob(JobHandle in, const char* inS) VESKO_C_NOEXCEPT;
SInt32 GetJobTypeOfJob(JobHandle in) VESKO_C_NOEXCEPT;
SInt16 SetJobTypeOfJob(JobHandle in, SInt32 jobType) VESKO_C_NOEXCEPT;
SInt32 GetNodesPerBoxOfJob(JobHandle in) VESKO_C_NOEXCEPT;
SInt16 SetNodesPerBoxOfJob(JobHandle in, SInt32 nodesPerBox) VESKO_C_NOEXCEPT;
SInt32 GetPortNumberOfJob(JobHandle in) VESKO_C_NOEXCEPT;
SInt16 SetPortNumberOfJob(JobHandle in, SInt32 portNumber) VESKO_C_NOEXCEPT;
SInt16 GetCommandLineArgumentsOfJob(JobHandle in, char* outS) VESKO_C_NOEXCEPT;
SInt16 SetCommandLineArgumentsOfJob(JobHandle in, const char* inS) VESKO_C_NOEXCEPT;
SInt16 GetProxyAddressOfJob(JobHandle in, char* outS) VESKO_C_NOEXCEPT;
SInt16 SetProxyAddressOfJob(JobHandle in, const char* inS) VESKO_C_NOEXCEPT;
SInt16 OnJobNodeList(JobHandle in, const char* name, const char* ipAddr) VESKO_C_NOEXCEPT;
SInt32 IndexOnJobNodeList(JobHandle in, const char* name, const char* ipAddr) VESKO_C_NOEXCEPT;

/* Files, job documents and paths (platform/files/Files.h,
 * library/documents/JobDocuments.h, library/util/Paths.h). A name is a
 * length byte and up to 255 bytes of Mac Roman text. */
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, const unsigned char* fileName, FSSpec* spec) VESKO_C_NOEXCEPT;
OSErr FSpDelete(const FSSpec* spec) VESKO_C_NOEXCEPT;
OSErr PathToFSSpec(const char* inPath, FSSpec* outFS) VESKO_C_NOEXCEPT;
OSErr FSSpecToPath(const FSSpec* inFS, char* path) VESKO_C_NOEXCEPT;
JobHandle ReadJobHandleFromFSSpec(const FSSpec* fsp, SInt16 deleteFile, SInt32 id, SInt32* flagsP) VESKO_C_NOEXCEPT;
OSErr SaveJobHandleToFSSpec(JobHandle jobH, const FSSpec* fsp, SInt32 id, SInt32 flags) VESKO_C_NOEXCEPT;

/* The keyword text (library/search/SearchText.h): a new handle holding
 * the text, owned by the caller (DisposeHandle). */
Handle NewStringHandleOfJobHandle(JobHandle inJobH) VESKO_C_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#undef VESKO_C_NOEXCEPT

#endif
