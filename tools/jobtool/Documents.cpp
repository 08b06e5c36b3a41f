// Job documents on disk through the job library: saving a described job
// (written beside an old document and exchanged with it) and reading one back.
// See Documents.h.
#include "tools/jobtool/Documents.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include "library/documents/JobDocuments.h"
#include "library/jobs/Jobs.h"
#include "library/resources/ContainerFiles.h"
#include "library/resources/ResourceWrite.h"
#include "library/search/SearchText.h"
#include "platform/files/Files.h"
#include "platform/memory/Memory.h"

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

// An existing file or folder.
std::optional<FSSpec> ExistingItem(const std::string& path, bool* isFolder) {
    FSRef ref;
    Boolean folder = 0;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &folder) != noErr) return std::nullopt;
    FSSpec spec{};
    if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr) return std::nullopt;
    *isFolder = folder != 0;
    return spec;
}

// The document to be made at `path`: an existing file, or a new name in an
// existing folder.
Place PlaceOfNewDocument(const std::string& path) {
    bool folder = false;
    if (const auto spec = ExistingItem(path, &folder)) {
        if (folder) Fail(path, "is a folder");
        return {*spec, true};
    }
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

// A new, empty container beside `spec`, under a name nobody else holds (the
// name is taken by creating the file, so two runs never share one), for a
// document that is to replace `spec`.
FSSpec SpareBeside(const FSSpec& spec, const std::string& path) {
    const std::string stem = ".vesko-job-" + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 100; ++n) {
        const std::string name = stem + std::to_string(n);
        Str255 macName{};
        macName[0] = static_cast<unsigned char>(name.size());
        std::memcpy(macName + 1, name.data(), name.size());
        FSSpec spare{};
        const OSErr err = FSMakeFSSpec(spec.vRefNum, spec.parID, macName, &spare);
        if (err != noErr && err != fnfErr) Fail(path, "cannot be replaced: " + DescribeResult(err));
        if (err == fnfErr && CreateVeskoResourceFile(&spare, kJobDocumentFileType)) return spare;
        if (err == fnfErr && VeskoResourceError() != dupFNErr)
            Fail(path, "cannot be replaced: " + DescribeResult(VeskoResourceError()));
    }
    Fail(path, "cannot be replaced: no free name for the new document beside it");
}

// The job of a document, checked to be well formed before it is read.
UniqueJob ReadDocumentJob(const std::string& path, SInt32 id, SInt32* documentFlags) {
    if (path == "-") Fail(path, "a job document is read from a file, not from standard input");
    bool folder = false;
    const auto spec = ExistingItem(path, &folder);
    if (!spec) Fail(path, "no such file");
    if (folder) Fail(path, "is a folder");
    *documentFlags = 0;
    UniqueJob job(ReadJobHandleFromFSSpec(&*spec, 0, id, documentFlags));
    if (!job) {
        const OSStatus reason = VeskoResourceError();
        // After a successful open the last error is that of closing (0): the
        // document opened but holds no job under this id.
        if (reason != noErr) Fail(path, DescribeResult(reason));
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
            Fail(path, "cannot be written: " + DescribeResult(reason));
        }
        const OSErr err = SaveJobHandleToFSSpec(job.get(), &place.spec, id, flags);
        if (err != noErr) {
            FSpDelete(&place.spec);
            Fail(path, "cannot be written: " + DescribeResult(err));
        }
        return;
    }
    // Replacing: the new document is written beside the old one and the two
    // then trade contents, so a failure at any point leaves the old document
    // whole.
    FSSpec fresh = SpareBeside(place.spec, path);
    OSErr err = SaveJobHandleToFSSpec(job.get(), &fresh, id, flags);
    if (err == noErr) err = FSpExchangeFiles(&fresh, &place.spec);
    FSpDelete(&fresh);
    if (err != noErr) Fail(path, "cannot be replaced: " + DescribeResult(err));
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
