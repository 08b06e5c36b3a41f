// Arbitrary bytes as a container file: opening, reading and testing every
// resource the offset cache knows and a few fixed ones, reading the stored
// job through every getter, then replacing and removing resources. Nothing
// may read or write outside a block, crash or leak. The file lives in the
// in-memory file system behind the file layer's seam, so no input costs
// disk I/O.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "library/VeskoLaunchEngine.h"
#include "library/VeskoResources.h"
#include "library/jobs/Jobs.h"
#include "platform/files/HostIOTestAids.h"
#include "platform/files/MemoryFS.h"
#include "tests/support/JobReaders.h"

namespace {

namespace memfs = vesko::files::memfs;

struct Target {
    std::string path;
    FSSpec spec{};
};

// The file's path and FSSpec, made once per process.
Target& TheTarget() {
    static Target target = [] {
        vesko::files::host::UseSyscalls(&memfs::Table());
        const std::string dirText = "/fuzz";
        if (!memfs::MakeFolders(dirText)) std::abort();
        Target t;
        t.path = dirText + "/document";
        FSRef ref{};
        FSCatalogInfo info{};
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(dirText.c_str()), &ref, nullptr) != noErr ||
            FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr) != noErr) {
            std::abort();
        }
        const unsigned char name[] =
            "\x08"
            "document";
        OSErr err = FSMakeFSSpec(info.volume, SInt32(info.nodeID), name, &t.spec);
        if (err != noErr && err != fnfErr) std::abort();
        return t;
    }();
    return target;
}

void CloseEverySlot() {
    for (SInt32 ref = 1; ref <= kVeskoResourceMaxFiles; ++ref) {
        if (rsrc.info[ref].fref != 0) CloseVeskoResourceFile(ref);
    }
}

using Key = std::pair<ResType, SInt32>;

const Key kFixedKeys[] = {
    {FourCC("Job "), 0}, {FourCC("Job "), 1}, {FourCC("long"), 0}, {FourCC("TEXT"), -1}, {0xFFFFFFFFu, 0x7FFFFFFF},
};

std::vector<Key> CachedKeys(SInt32 ref) {
    std::vector<Key> keys;
    const auto& slot = rsrc.info[ref];
    if (slot.offsetCacheH == nullptr) return keys;
    SInt32 count = std::min(slot.numResources, VeskoResourceOffsetCacheCapacity(slot.offsetCacheH));
    for (SInt32 i = 0; i < count; ++i) {
        const auto& entry = VeskoResourceOffsetCacheEntries(slot.offsetCacheH)[i];
        keys.push_back({entry.type, entry.id});
    }
    return keys;
}

void ReadEveryResource(SInt32 ref) {
    std::vector<Key> keys = CachedKeys(ref);
    keys.insert(keys.end(), std::begin(kFixedKeys), std::end(kFixedKeys));
    for (const auto& [type, id] : keys) {
        Handle h = ReadVeskoResource(ref, type, id);
        if (h != nullptr) DisposeHandle(h);
        VeskoResourceExists(ref, type, id);
        FindVeskoResourceOffsetUsingCache(ref, type, id);
    }
}

// Every getter of a stored job, over every index it names (at most 64) and
// one past.
void ReadTheJob(JobHandle job) { vesko::test::AskEveryReader(job, 64); }

// Replaces and removes resources of a file that opened, then reopens it.
void ChangeTheFile(const FSSpec& spec) {
    SInt32 ref = OpenVeskoResourceFile(&spec);
    if (ref == 0) return;
    std::vector<Key> keys = CachedKeys(ref);
    Handle h = NewHandle(5);
    if (h != nullptr) {
        std::memcpy(*h, "fuzz!", 5);
        if (!keys.empty()) WriteVeskoResource(ref, h, keys.front().first, keys.front().second);
        WriteVeskoResource(ref, h, FourCC("TEXT"), 5);
        DisposeHandle(h);
    }
    if (keys.size() > 1) RemoveVeskoResource(ref, keys.back().first, keys.back().second);
    RemoveVeskoResource(ref, FourCC("TEXT"), 5);
    UniqueVeskoResourceID(ref, FourCC("Job "));
    CloseVeskoResourceFile(ref);

    ref = OpenVeskoResourceFile(&spec);
    if (ref != 0) {
        ReadEveryResource(ref);
        CloseVeskoResourceFile(ref);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Target& target = TheTarget();
    if (!memfs::WriteFile(target.path, data, size)) std::abort();

    SInt32 ref = OpenVeskoResourceFile(&target.spec);
    if (ref != 0) {
        ReadEveryResource(ref);
        CheckVeskoResourceFile(ref);
        CloseVeskoResourceFile(ref);
    }

    for (SInt32 id : {0, 1}) {
        SInt32 flags = 0;
        JobHandle job = ReadJobHandleFromFSSpec(&target.spec, 0, id, &flags);
        if (job != nullptr) {
            ReadTheJob(job);
            // A copy of a stored job is an ordinary expanded job.
            JobHandle copy = DuplicateJobHandle(job);
            if (copy != nullptr) {
                ReadTheJob(copy);
                FlattenJobHandle(copy);
                ReadTheJob(copy);
                DisposeJobHandle(copy);
            }
        }
        DisposeJobHandle(job);
    }

    ChangeTheFile(target.spec);
    CloseEverySlot();
    return 0;
}
