// Job documents on disk through the job library: saving a described job
// (written beside an old document and exchanged with it) and reading one back.
// See Documents.h.
#include "tools/jobtool/Documents.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "library/documents/JobDocuments.h"
#include "library/jobs/Jobs.h"
#include "library/resources/ContainerFiles.h"
#include "library/resources/ResourceWrite.h"
#include "library/search/SearchText.h"
#include "platform/files/Files.h"
#include "platform/memory/Memory.h"
#include "tools/common/Paths.h"

namespace vesko::jobtool {
namespace {

struct JobDisposer {
    using pointer = JobHandle;
    void operator()(JobHandle job) const { DisposeJobHandle(job); }
};
using UniqueJob = std::unique_ptr<JobStruct*, JobDisposer>;

struct HandleDisposer {
    using pointer = Handle;
    void operator()(Handle h) const { DisposeHandle(h); }
};
using UniqueHandle = std::unique_ptr<char*, HandleDisposer>;

[[noreturn]] void Fail(const std::string& path, const std::string& problem) {
    throw std::runtime_error(path + ": " + problem);
}

std::string DescribeResult(OSStatus code) {
    switch (code) {
        case fnfErr: return "no such file";
        case dirNFErr: return "no such folder";
        case permErr:
        case wrPermErr:
        case afpAccessDenied: return "permission denied";
        case dskFulErr: return "the disk is full";
        case ioErr: return "input/output error";
        case bdNamErr: return "bad name";
        case fBsyErr:
        case opWrErr: return "the file is in use";
        case memFullErr: return "out of memory";
        case eofErr:  // a file that ends inside a container's header
        case kVeskoResourceMalformedErr: return "not a job document (not a valid container file)";
        default: return "error " + std::to_string(code);
    }
}

// Where a document lies, as the File Manager names it.
struct Place {
    FSSpec spec{};
    bool exists = false;
};

// True when `path`, or one of its names, is longer than the system takes.
bool PathTooLong(const std::string& path) {
    if (path.size() >= PATH_MAX) return true;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end - start > NAME_MAX) return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

// Why the item at `path` cannot be looked at.
std::string DescribePathResult(const std::string& path, OSStatus code) {
    if (code == bdNamErr && PathTooLong(path)) return "the path is too long";
    return DescribeResult(code);
}

// An existing file or folder; nothing, with the reason in *err, otherwise
// (fnfErr when there is no such item).
std::optional<FSSpec> ExistingItem(const std::string& path, bool* isFolder, OSStatus* err) {
    FSRef ref;
    Boolean folder = 0;
    *err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &folder);
    if (*err != noErr) return std::nullopt;
    FSSpec spec{};
    *err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    if (*err != noErr) return std::nullopt;
    *isFolder = folder != 0;
    return spec;
}

// The absolute path of an existing file, for messages.
std::string PathOf(const FSSpec& spec) {
    FSRef ref;
    UInt8 out[PATH_MAX + 1];
    if (FSpMakeFSRef(&spec, &ref) != noErr || FSRefMakePath(&ref, out, sizeof out) != noErr)
        return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
    return reinterpret_cast<const char*>(out);
}

// The document to be made at `path`: an existing file, or a new name in an
// existing folder.
Place PlaceOfNewDocument(const std::string& path) {
    bool folder = false;
    OSStatus lookErr = noErr;
    if (const auto spec = ExistingItem(path, &folder, &lookErr)) {
        if (folder) Fail(path, "is a folder");
        return {*spec, true};
    }
    if (lookErr == bdNamErr && PathTooLong(path)) Fail(path, "the path is too long");
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) Fail(path, "names a folder, not a document");
    if (name.find(':') != std::string::npos) Fail(path, "a document's name may not hold ':'");

    FSRef parentRef;
    Boolean parentIsFolder = 0;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(parent.c_str()), &parentRef, &parentIsFolder) != noErr ||
        !parentIsFolder)
        Fail(path, "no such folder: " + parent);
    FSCatalogInfo info{};
    const OSErr infoErr =
        FSGetCatalogInfo(&parentRef, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
    if (infoErr != noErr) Fail(path, parent + ": " + DescribeResult(infoErr));

    Str255 macName{};
    size_t length = 0;
    if (!files::Utf8ToMacRoman(name.data(), name.size(), macName + 1, 255, &length) || length > 63)
        Fail(path, "a new document's name must be at most 63 characters that Mac Roman can hold");
    macName[0] = static_cast<unsigned char>(length);

    Place place;
    const OSErr err = FSMakeFSSpec(info.volume, static_cast<SInt32>(info.nodeID), macName, &place.spec);
    if (err == noErr) {
        place.exists = true;
    } else if (err != fnfErr) {
        Fail(path, DescribeResult(err));
    }
    return place;
}

// Refuses to replace a file that is not a job document (a description given
// twice by mistake, any other file): --force replaces documents only.
void RequireJobDocument(const FSSpec& spec, const std::string& path) {
    const SInt32 ref = OpenVeskoResourceFile(&spec);
    if (ref == 0) {
        const OSStatus reason = VeskoResourceError();
        if (reason == eofErr || reason == kVeskoResourceMalformedErr)
            Fail(path, "is not a job document; --force replaces job documents only");
        Fail(path, "cannot be replaced: " + DescribeResult(reason));
    }
    CloseVeskoResourceFile(ref);
}

// Removes a file that this run made; "" when it is gone, otherwise why not.
std::string RemoveOwnFile(const FSSpec& spec) {
    const OSErr err = FSpDelete(&spec);
    return err == noErr || err == fnfErr ? std::string() : DescribeResult(err);
}

// A name for a spare file that nobody can guess: 16 random hexadecimal
// digits.
std::string RandomSpareName() {
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("no random numbers: ") + std::strerror(errno));
        got += size_t(n);
    }
    std::string name = ".vesko-job-";
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name;
}

// A new, empty container beside `spec`, for a document that is to replace
// it, under a name that cannot be guessed. The name is taken by creating
// the file exclusively (FSpCreate fails with dupFNErr for any item of that
// name, a symbolic link too, and follows none), so no other program's file
// is ever written through or overwritten; a name that is taken is drawn
// again.
FSSpec SpareBeside(const FSSpec& spec, const std::string& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = RandomSpareName();
        Str255 macName{};
        macName[0] = static_cast<unsigned char>(name.size());
        std::memcpy(macName + 1, name.data(), name.size());
        FSSpec spare{};
        const OSErr err = FSMakeFSSpec(spec.vRefNum, spec.parID, macName, &spare);
        if (err == noErr) continue;  // taken
        if (err != fnfErr) Fail(path, "cannot be replaced: " + DescribeResult(err));
        if (CreateVeskoResourceFile(&spare, kJobDocumentFileType)) return spare;
        const OSStatus reason = VeskoResourceError();
        if (reason == dupFNErr) continue;
        // The file may have been made before its first bytes failed; the
        // name is ours alone, so what stands there is this run's.
        FSSpec made{};
        if (FSMakeFSSpec(spare.vRefNum, spare.parID, spare.name, &made) == noErr) {
            const std::string why = RemoveOwnFile(spare);
            if (!why.empty())
                Fail(path, "cannot be replaced: " + DescribeResult(reason) + "; the unfinished file " + PathOf(spare) +
                               " cannot be removed: " + why);
        }
        Fail(path, "cannot be replaced: " + DescribeResult(reason));
    }
    Fail(path, "cannot be replaced: no free name for the new document beside it");
}

// Who may read and write a file.
struct Access {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

std::optional<Access> AccessOf(const FSSpec& spec) {
    FSRef ref;
    FSCatalogInfo info{};
    if (FSpMakeFSRef(&spec, &ref) != noErr ||
        FSGetCatalogInfo(&ref, kFSCatInfoPermissions, &info, nullptr, nullptr, nullptr) != noErr)
        return std::nullopt;
    return Access{info.permissions.userID, info.permissions.groupID, mode_t(info.permissions.mode & 07777)};
}

// Gives the file at `path` (not through a symbolic link) the mode and, where
// this process may set them, the owner and group of `access`. Gives "" or
// why the mode could not be set; an owner or group that may not be given is
// left as it is.
std::string Apply(const std::string& path, const Access& access, bool setOwner) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
    std::string problem;
    if (setOwner) {
        // Root may give both; others may give a group they belong to.
        if (::fchown(fd, access.owner, access.group) != 0) (void)::fchown(fd, uid_t(-1), access.group);
    }
    if (::fchmod(fd, access.mode) != 0) problem = std::strerror(errno);
    ::close(fd);
    return problem;
}

// Applies `access` to the file of `spec` and its sidecar.
std::string ApplyToFile(const FSSpec& spec, const Access& access, bool setOwner) {
    const std::string data = PathOf(spec);
    const std::string sidecar = vesko::tools::SidecarPath(data);
    std::string problem = Apply(data, access, setOwner);
    if (problem.empty()) problem = Apply(sidecar, access, setOwner);
    return problem;
}

// The bytes of a file's data fork, or nothing when it cannot be read.
std::optional<std::vector<char>> DataOf(const FSSpec& spec) {
    SInt16 fork = 0;
    if (FSpOpenDF(&spec, fsRdPerm, &fork) != noErr) return std::nullopt;
    SInt32 size = 0;
    std::optional<std::vector<char>> out;
    if (GetEOF(fork, &size) == noErr && size >= 0) {
        std::vector<char> bytes(static_cast<size_t>(size));
        SInt32 count = size;
        if ((size == 0 || FSRead(fork, &count, bytes.data()) == noErr) && count == size) out = std::move(bytes);
    }
    FSClose(fork);
    return out;
}

// The job of a document, checked to be well formed before it is read.
UniqueJob ReadDocumentJob(const std::string& path, SInt32 id, SInt32* documentFlags) {
    if (path == "-") Fail(path, "a job document is read from a file, not from standard input");
    bool folder = false;
    OSStatus lookErr = noErr;
    const auto spec = ExistingItem(path, &folder, &lookErr);
    if (!spec) Fail(path, DescribePathResult(path, lookErr));
    if (folder) Fail(path, "is a folder");
    *documentFlags = 0;
    UniqueJob job(ReadJobHandleFromFSSpec(&*spec, 0, id, documentFlags));
    if (!job) {
        const OSStatus reason = VeskoResourceError();
        // After a successful open the last error is that of closing (0): the
        // document opened, and either holds no job under this id or holds
        // one that the library refused as damaged.
        if (reason != noErr) Fail(path, DescribeResult(reason));
        bool present = false;
        if (const SInt32 ref = OpenVeskoResourceFile(&*spec)) {
            present = VeskoResourceExists(ref, kVeskoJobResType, id) != 0;
            CloseVeskoResourceFile(ref);
        }
        if (present) Fail(path, "holds a damaged job under id " + std::to_string(id));
        Fail(path, "holds no job under id " + std::to_string(id));
    }
    const Handle block = reinterpret_cast<Handle>(job.get());
    if (!jobs::IsWellFormedFlattenedJob(*block, GetHandleSize(block)))
        Fail(path, "the job under id " + std::to_string(id) + " is damaged");
    return job;
}

// The job of a description, built through the library's own operations.
UniqueJob BuildJob(const JobDescription& d, const std::string& path) {
    UniqueJob job(NewJobHandle());
    if (!job) Fail(path, "out of memory");
    for (size_t i = 0; i < d.files.size(); ++i)
        if (!AddFileToJob(job.get(), static_cast<SInt32>(i), &d.files[i]))
            Fail(path, "files[" + std::to_string(i) + "] cannot be added to the job");
    if (!SetOriginOfJob(job.get(), &d.origin)) Fail(path, "the origin cannot be set");
    for (size_t i = 0; i < d.nodes.size(); ++i)
        if (!AddNodeToJob(job.get(), static_cast<SInt32>(i), &d.nodes[i].na, &d.nodes[i].extra))
            Fail(path, "nodes[" + std::to_string(i) + "] cannot be added to the job");
    if (d.emptyExtendedNodeList) {
        // The node list that keeps status reports is made by adding a node;
        // it stays, empty, when the node is removed again.
        const auto node = ZeroRecord<NodeStruct>();
        if (!AddNodeToJob(job.get(), 0, &node, nullptr) || !RemoveNodeFromJob(job.get(), 0))
            Fail(path, "the node list cannot be made");
    }
    if (d.properties && !SetPropertiesOfJob(job.get(), &*d.properties)) Fail(path, "the properties cannot be set");
    return job;
}

}  // namespace

void MakeDocument(const JobDescription& description, const std::string& path, const MakeOptions& options) {
    const SInt32 id = options.id.value_or(description.id.value_or(0));
    const SInt32 flags = options.flags.value_or(description.documentFlags.value_or(0));

    Place place = PlaceOfNewDocument(path);
    if (place.exists && !options.force) Fail(path, "already exists (add --force to replace it)");
    if (place.exists) RequireJobDocument(place.spec, path);
    UniqueJob job = BuildJob(description, path);

    if (!place.exists) {
        // The name is taken by creating the document, so a file that another
        // program makes there meanwhile is never overwritten or removed.
        if (!CreateVeskoResourceFile(&place.spec, kJobDocumentFileType)) {
            const OSStatus reason = VeskoResourceError();
            if (reason == dupFNErr) Fail(path, "already exists (add --force to replace it)");
            std::string left = RemoveOwnFile(place.spec);
            Fail(path, "cannot be written: " + DescribeResult(reason) +
                           (left.empty() ? "" : "; the unfinished file cannot be removed: " + left));
        }
        // SaveJobHandleToFSSpec writes the file and its sidecar through to
        // the disk; the folder then keeps its new name.
        OSErr err = SaveJobHandleToFSSpec(job.get(), &place.spec, id, flags);
        if (err == noErr) err = FSFlushFolder(place.spec.vRefNum, place.spec.parID);
        if (err != noErr) {
            const std::string left = RemoveOwnFile(place.spec);
            Fail(path, "cannot be written: " + DescribeResult(err) +
                           (left.empty() ? "" : "; the unfinished document cannot be removed: " + left));
        }
        return;
    }

    // Replacing: the new document is written beside the old one, on the
    // disk, and the two then trade contents, so a failure at any point
    // leaves the old document whole, in its place or in the spare file.
    const std::optional<Access> access = AccessOf(place.spec);
    if (!access) Fail(path, "cannot be replaced: its owner and mode cannot be read");
    FSSpec spare = SpareBeside(place.spec, path);
    const std::string sparePath = PathOf(spare);
    const auto failBeforeExchange = [&](const std::string& problem) {
        const std::string left = RemoveOwnFile(spare);
        Fail(path, "cannot be replaced: " + problem +
                       (left.empty() ? "" : "; the new document is left in " + sparePath + ": " + left));
    };
    // Nobody else reads the new job while it is written; then it takes the
    // old document's mode, owner and group.
    if (const std::string p = ApplyToFile(spare, Access{0, 0, S_IRUSR | S_IWUSR}, false); !p.empty())
        failBeforeExchange(p);
    OSErr err = SaveJobHandleToFSSpec(job.get(), &spare, id, flags);
    if (err != noErr) failBeforeExchange(DescribeResult(err));
    if (const std::string p = ApplyToFile(spare, *access, true); !p.empty()) failBeforeExchange(p);
    const std::optional<std::vector<char>> written = DataOf(spare);
    if (!written) failBeforeExchange("the new document cannot be read back");

    err = FSpExchangeFiles(&spare, &place.spec);
    if (err != noErr) {
        // The spare is removed only when it still holds the new document,
        // that is, when the old one is known to be back in its place. (Were
        // the two documents' bytes the same, removing it loses nothing.)
        if (DataOf(spare) == written) failBeforeExchange(DescribeResult(err));
        Fail(path, "cannot be replaced: " + DescribeResult(err) +
                       "; the old document could not be put back and is kept in " + sparePath);
    }
    const OSErr flushed = FSFlushFolder(place.spec.vRefNum, place.spec.parID);
    const std::string left = RemoveOwnFile(spare);
    if (!left.empty())
        Fail(path, "was replaced, but the old document is left in " + sparePath + ": it cannot be removed: " + left);
    if (flushed != noErr)
        Fail(path, "was replaced, but its folder cannot be written to the disk: " + DescribeResult(flushed));
}

Json ShowDocument(const std::string& path, SInt32 id) {
    SInt32 flags = 0;
    UniqueJob job = ReadDocumentJob(path, id, &flags);
    try {
        return DescribeJob(job.get(), id, flags);
    } catch (const std::runtime_error& e) {
        Fail(path, e.what());
    }
}

StoredJob ReadDocumentRecords(const std::string& path, SInt32 id) {
    SInt32 flags = 0;
    UniqueJob job = ReadDocumentJob(path, id, &flags);
    try {
        return ReadJobRecords(job.get());
    } catch (const std::runtime_error& e) {
        Fail(path, e.what());
    }
}

std::string DocumentText(const std::string& path, SInt32 id) {
    SInt32 flags = 0;
    UniqueJob job = ReadDocumentJob(path, id, &flags);
    UniqueHandle text(NewStringHandleOfJobHandle(job.get()));
    if (!text) Fail(path, "out of memory");
    const Size size = GetHandleSize(text.get());
    const auto* bytes = reinterpret_cast<const unsigned char*>(*text.get());
    const size_t length = strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    std::string out(length * 3 + 1, '\0');
    out.resize(files::MacRomanToUtf8(bytes, length, out.data(), out.size()));
    return out;
}

}  // namespace vesko::jobtool
