// File lists and the file-creation record. See FileLists.h.
#include "library/cluster/FileLists.h"

#include <cstring>

#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

namespace {

// Lists one folder's entries and describes single files for later creation. Listing walks the
// catalog by index twice: the first pass only counts, so that the handle can be sized once, and
// the second filters and stores. Describing a file opens each fork just long enough to measure it
// and combines the lengths with the Finder information and the name. No state is kept between
// calls, and a list belongs to the caller until it is disposed of.
constexpr UInt16 kFinderInvisible = 0x4000;
constexpr SInt8 kAttribFolder = 0x10;

// One catalog call by index, its block set afresh.
OSErr CatalogEntry(SInt16 vRef, SInt32 parID, SInt16 index, StringPtr name, CInfoPBRec* pb) {
    std::memset(pb, 0, sizeof *pb);
    pb->ioCompletion = nullptr;
    pb->ioNamePtr = name;
    pb->ioVRefNum = vRef;
    pb->ioFDirIndex = index;
    pb->ioDirID = parID;  // the call overwrites it
    return PBGetCatInfoSync(pb);
}

// The order of the tests matters. Invisible entries go first, folders included. Folders are then
// accepted before the creator is looked at, because for a folder those bytes hold its window
// rectangle and not a creator code.
bool Taken(const CInfoPBRec& pb) {
    if ((pb.ioFlFndrInfo.fdFlags & kFinderInvisible) != 0) return false;
    if ((pb.ioFlAttrib & kAttribFolder) != 0) return true;
    return pb.ioFlFndrInfo.fdCreator != kVeskoCreator;
}

// The length of one fork into *size; the status of the last call made.
OSErr ForkSize(const FSSpec* in, bool rsrc, SInt32* size) {
    *size = 0;
    SInt16 ref = 0;
    OSErr e = rsrc ? FSpOpenRF(in, fsCurPerm, &ref) : FSpOpenDF(in, fsCurPerm, &ref);
    if (e != noErr && e != opWrErr) return e;
    bool openedHere = e == noErr;
    e = GetEOF(ref, size);
    if (e != noErr) *size = 0;
    // The close's status replaces GetEOF's here, so a failed GetEOF on a fork opened here shows
    // only as a length of 0.
    if (openedHere) e = FSClose(ref);
    return e;
}

}  // namespace

extern "C" {

FileListHandle NewFileListHandle(SInt16 vRef, SInt32 parID) noexcept {
    Str255 name;
    CInfoPBRec pb;
    // Index 1, 2, ... until a call fails; the index is 16 bits wide.
    SInt32 n = 0;
    while (n < 0x7FFF && CatalogEntry(vRef, parID, SInt16(n + 1), name, &pb) == noErr) ++n;

    // The handle starts zeroed, which is what keeps the entries past the count zero. With 3
    // catalog entries it gets room for 5, and the count field comes on top.
    Handle h = NewZeroedHandle(FileListHandleSize(n + 2));
    if (h == nullptr) return nullptr;
    MoveHHi(h);
    // The list is written through a plain pointer while File Manager calls are made, so the block
    // must not move. Moving it high first keeps the locked block from splitting the heap.
    HLock(h);
    auto list = reinterpret_cast<FileListPtr>(*h);
    SInt32 room = SInt32((GetHandleSize(h) - FileListHandleSize(0)) / Size(sizeof(FileInfoItem)));
    SInt32 taken = 0;
    // The index counts catalog entries and `taken` counts stored ones: a skipped entry uses up an
    // index but no room. The index is 32 bits wide so that it can pass 0x7FFF and end the loop
    // without overflowing.
    for (SInt32 index = 1; index <= 0x7FFF && taken < room; ++index) {
        if (CatalogEntry(vRef, parID, SInt16(index), name, &pb) != noErr) break;
        if (!Taken(pb)) continue;
        FileInfoItem& item = list->fi[taken];
        item.flags = 0;
        FSMakeFSSpec(vRef, parID, name, &item.fs);  // its result is not needed
        item.fi = pb;
        item.fi.ioNamePtr = nullptr;  // it named this procedure's buffer
        ++taken;
    }
    list->count = taken;
    HUnlock(h);
    return reinterpret_cast<FileListHandle>(h);
}

FileListHandle DisposeFileListHandle(FileListHandle in) noexcept {
    if (in != nullptr) {
        HUnlock(reinterpret_cast<Handle>(in));
        DisposeHandle(reinterpret_cast<Handle>(in));
    }
    return nullptr;
}

SInt32 GetFileForkSizes(const FSSpec* in, SInt32* dataSizeP, SInt32* rsrcSizeP) noexcept {
    if (in == nullptr) return paramErr;
    OSErr result = noErr;
    if (dataSizeP != nullptr) result = ForkSize(in, false, dataSizeP);
    if (rsrcSizeP != nullptr) result = ForkSize(in, true, rsrcSizeP);
    return result;
}

OSErr FillCreateFileStructFromFSSpec(CreateFileNForksStruct* out, const FSSpec* in) noexcept {
    if (out == nullptr || in == nullptr) return paramErr;
    FInfo info{};
    OSErr infoErr = FSpGetFInfo(in, &info);  // its status is not returned
    *out = CreateFileNForksStruct{};         // all 272 bytes zero
    if (infoErr == noErr) {
        out->fileType = info.fdType;
        out->creatorID = info.fdCreator;
    }
    // An FSSpec name has at most 63 characters, so a damaged length byte of 200 is cut to 63 and
    // the copy stays inside the source field.
    std::size_t len = in->name[0] < 63 ? in->name[0] : 63;
    out->name[0] = static_cast<unsigned char>(len);
    std::memcpy(out->name + 1, in->name + 1, len);
    SInt32 data = 0, rsrc = 0;
    SInt32 e = GetFileForkSizes(in, &data, &rsrc);
    out->dataForkLength = data;
    out->resourceForkLength = rsrc;
    return OSErr(e);
}

}  // extern "C"
