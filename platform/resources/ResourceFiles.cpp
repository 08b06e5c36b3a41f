// Resource Manager: resource files opened for reading and writing. See
// ResourceFiles.h for the layout written and the rules kept.
#include "platform/resources/ResourceFiles.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files/ForkReplace.h"
#include "platform/memory/Memory.h"
#include "platform/resources/Resources.h"

namespace vesko::resources {
namespace {

// Keeps resource files wholly in memory between opening and updating. Opening reads the fork,
// closes it again and parses it into a ResFile, which joins the list in State under a new
// reference number. Lookups then make handles on demand from the stored bytes, and edits through
// those handles count only once the resource is marked changed. Update copies the marked handles
// back into the stored bytes, builds a complete new fork image and replaces the old fork with it.
// Results go to SetResError by way of Done, and the current file decides where searches start and
// where resources are added or removed.
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kDataStart = 256;  // the header and its reserved bytes
constexpr std::size_t kMapHeaderSize = 28;
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kRefEntrySize = 12;
constexpr std::size_t kMaxDataOffset = 0xFFFFFF;  // data offsets are 24 bits
// The largest fork that is read (a sound one is not much larger).
constexpr SInt32 kMaxFork = SInt32(32) << 20;

struct Resource {
    ResType type = 0;
    SInt16 id = 0;
    UInt8 attrs = 0;
    std::string name;  // up to 255 bytes
    // The bytes as last read or taken from the handle. While changed is set, the handle holds the
    // newer contents.
    std::vector<UInt8> data;
    // CloseResFile disposes of this handle, so it must belong to one resource only; AddResource
    // refuses a handle that is already held.
    Handle handle = nullptr;  // loaded, or added, and held by this file
    // The handle has contents not yet copied to data. The flag of the same name in ResFile covers
    // the next step, from data to the fork.
    bool changed = false;
};

struct ResFile {
    SInt16 refNum = 0;
    FSSpec spec{};
    bool writable = false;
    bool changed = false;  // the map or some data differs from the fork
    UInt16 attrs = 0;
    std::vector<Resource> resources;
};

struct State {
    std::vector<ResFile> files;  // in the order they were opened
    // 0 means no file is current; reference numbers start at 1, so FileOf finds nothing for it.
    SInt16 current = 0;
    SInt16 next = 1;
};

State& Files() {
    static auto* s = new State();
    return *s;
}

OSErr Done(OSErr e) {
    SetResError(e);
    return e;
}

// The pointer goes into a vector, so it holds only until a file is opened or closed. The same goes
// for ResourceOf, whose result also ends when resources are added or removed.
ResFile* FileOf(SInt16 refNum) {
    for (auto& f : Files().files)
        if (f.refNum == refNum) return &f;
    return nullptr;
}

// The resource whose handle is `h`, and its file.
Resource* ResourceOf(Handle h, ResFile** file) {
    // Resources that are not loaded have a null handle, so without this check a null h would match
    // the first of them.
    if (h == nullptr) return nullptr;
    for (auto& f : Files().files)
        for (auto& r : f.resources)
            if (r.handle == h) {
                if (file) *file = &f;
                return &r;
            }
    return nullptr;
}

// ---- Reading a fork ----------------------------------------------------------

struct Bytes {
    const UInt8* p;
    std::size_t length;
    // Subtracts rather than adding offset and size, so a huge size read from the fork cannot wrap
    // around and pass. The U16 and U32 readers check nothing and rely on a call to this first.
    bool Has(std::size_t offset, std::size_t size) const { return offset <= length && size <= length - offset; }
    UInt32 U32(std::size_t o) const { return LoadBE<UInt32>(p + o); }
    UInt16 U16(std::size_t o) const { return LoadBE<UInt16>(p + o); }
};

// Every resource of a fork image; false when the image does not hold
// together.
bool ParseFork(const std::vector<UInt8>& fork, std::vector<Resource>* out, UInt16* fileAttrs) {
    Bytes image{fork.data(), fork.size()};
    if (!image.Has(0, kHeaderSize)) return false;
    std::size_t dataOff = image.U32(0), mapOff = image.U32(4), dataLen = image.U32(8), mapLen = image.U32(12);
    // Later offsets are relative to the data area or the map, so both ranges must lie inside the
    // image before the narrower views are made. The map's fixed header must fit as well, since its
    // fields are read next.
    if (!image.Has(dataOff, dataLen) || !image.Has(mapOff, mapLen) || mapLen < kMapHeaderSize) return false;
    Bytes data{fork.data() + dataOff, dataLen};
    Bytes map{fork.data() + mapOff, mapLen};
    *fileAttrs = map.U16(22);
    std::size_t typeListOff = map.U16(24), nameListOff = map.U16(26);
    if (!map.Has(typeListOff, 2)) return false;
    Bytes types{map.p + typeListOff, map.length - typeListOff};
    // The list stores the number of types less one, so 0xFFFF means none: 0xFFFF + 1 masked to 16
    // bits is 0. A stored 2 gives 3 types.
    std::size_t numTypes = std::size_t((types.U16(0) + 1) & 0xFFFF);
    if (!types.Has(2, numTypes * kTypeEntrySize)) return false;
    for (std::size_t t = 0; t < numTypes; ++t) {
        std::size_t entry = 2 + t * kTypeEntrySize;
        ResType type = types.U32(entry);
        std::size_t numRefs = std::size_t(types.U16(entry + 4)) + 1;
        // Reference lists are found from the start of the type list, not of the map, which is why
        // the check uses types.
        std::size_t refListOff = types.U16(entry + 6);
        if (!types.Has(refListOff, numRefs * kRefEntrySize)) return false;
        for (std::size_t i = 0; i < numRefs; ++i) {
            std::size_t ref = refListOff + i * kRefEntrySize;
            Resource r;
            r.type = type;
            r.id = SInt16(types.U16(ref));
            UInt16 nameOff = types.U16(ref + 2);
            // One word holds both values: 0x20000100 gives attributes 0x20 and data offset 0x100.
            // The changed bit is dropped, as a resource just read has no edits.
            UInt32 attrsAndOffset = types.U32(ref + 4);
            r.attrs = UInt8(attrsAndOffset >> 24) & UInt8(~resChanged);
            std::size_t resOff = attrsAndOffset & 0x00FFFFFFu;
            // The four length bytes must be inside the data area before they are read, and the
            // length they give is then checked against what remains.
            if (!data.Has(resOff, 4)) return false;
            std::size_t resLen = data.U32(resOff);
            if (!data.Has(resOff + 4, resLen)) return false;
            r.data.assign(data.p + resOff + 4, data.p + resOff + 4 + resLen);
            // 0xFFFF marks a resource without a name. Otherwise the offset leads to a length byte,
            // checked before it is used to check the text after it.
            if (nameOff != 0xFFFF) {
                std::size_t at = nameListOff + nameOff;
                if (!map.Has(at, 1) || !map.Has(at + 1, map.p[at])) return false;
                r.name.assign(reinterpret_cast<const char*>(map.p + at + 1), map.p[at]);
            }
            out->push_back(std::move(r));
        }
    }
    return true;
}

// The whole resource fork of the file, through the File Manager.
OSErr ReadFork(const FSSpec* spec, std::vector<UInt8>* out) {
    SInt16 ref = 0;
    OSErr e = FSpOpenRF(spec, fsRdPerm, &ref);
    if (e != noErr) return e;
    SInt32 eof = 0;
    e = GetEOF(ref, &eof);
    if (e == noErr && eof > kMaxFork) e = mapReadErr;
    if (e == noErr && eof > 0) {
        out->assign(std::size_t(eof), 0);
        SInt32 count = eof;
        e = SetFPos(ref, fsFromStart, 0);
        if (e == noErr) e = FSRead(ref, &count, out->data());
        // A short read counts as a failure, because a partial image could later be written back
        // over the full fork.
        if (e == noErr && count != eof) e = eofErr;
    }
    // The fork is closed whatever happened above, and an earlier error takes precedence over one
    // from closing.
    OSErr c = FSClose(ref);
    return e != noErr ? e : c;
}

// ---- Writing a fork ----------------------------------------------------------

void Put16(std::vector<UInt8>& v, UInt16 x) {
    UInt8 b[2];
    StoreBE<UInt16>(b, x);
    v.insert(v.end(), b, b + 2);
}
void Put32(std::vector<UInt8>& v, UInt32 x) {
    UInt8 b[4];
    StoreBE<UInt32>(b, x);
    v.insert(v.end(), b, b + 4);
}

// The fork image of these resources; false when they do not fit the
// layout's offsets.
bool BuildFork(const std::vector<Resource>& resources, UInt16 fileAttrs, std::vector<UInt8>* out) {
    std::vector<ResType> types;
    for (const auto& r : resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);

    // Data area and the reference lists, type by type.
    std::vector<UInt8> data, refs, names;
    std::vector<UInt8> typeList;
    // With no types the subtraction wraps to 0xFFFF, the value ParseFork reads back as zero types.
    Put16(typeList, UInt16(types.size() - 1));  // 0xFFFF for none
    // The reference lists follow the type entries, so their start can be worked out before either
    // is complete: with 2 types it is 2 + 2 * 8 = 18.
    std::size_t refListStart = 2 + types.size() * kTypeEntrySize;
    for (ResType type : types) {
        std::size_t count = 0;
        std::size_t refListOff = refListStart + refs.size();
        for (const auto& r : resources) {
            if (r.type != type) continue;
            ++count;
            // Checked before each resource is added, because the limit is on where it starts. A
            // name offset must stay below 0xFFFF, which is taken for resources without a name.
            if (data.size() > kMaxDataOffset || names.size() > 0xFFFE) return false;
            Put16(refs, UInt16(r.id));
            if (r.name.empty()) {
                Put16(refs, 0xFFFF);
            } else {
                Put16(refs, UInt16(names.size()));
                names.push_back(UInt8(r.name.size()));
                names.insert(names.end(), r.name.begin(), r.name.end());
            }
            // data.size() is the offset of this resource only until its length and bytes are
            // appended, so the reference has to be written first.
            Put32(refs, (UInt32(r.attrs & ~resChanged) << 24) | UInt32(data.size()));
            Put32(refs, 0);
            Put32(data, UInt32(r.data.size()));
            data.insert(data.end(), r.data.begin(), r.data.end());
        }
        if (refListOff > 0xFFFF) return false;
        Put32(typeList, type);
        Put16(typeList, UInt16(count - 1));
        Put16(typeList, UInt16(refListOff));
    }
    // For one unnamed resource of 10 bytes the type list takes 10 bytes and the references 12, so
    // this is 28 + 10 + 12 = 50. The data area is 14 bytes with its length, which puts the map at
    // 270 and the end of the fork at 320.
    std::size_t nameListOff = kMapHeaderSize + typeList.size() + refs.size();
    if (nameListOff > 0xFFFF || data.size() > 0x7FFFFFFF - kDataStart - 0x20000) return false;
    std::size_t mapOff = kDataStart + data.size();
    std::size_t mapLen = nameListOff + names.size();

    std::vector<UInt8> header;
    Put32(header, UInt32(kDataStart));
    Put32(header, UInt32(mapOff));
    Put32(header, UInt32(data.size()));
    Put32(header, UInt32(mapLen));

    out->clear();
    out->reserve(mapOff + mapLen);
    out->insert(out->end(), header.begin(), header.end());
    // Zero fills the reserved bytes up to the data area. The pieces appended from here on must
    // keep the order and sizes that mapOff and nameListOff were worked out from.
    out->resize(kDataStart, 0);
    out->insert(out->end(), data.begin(), data.end());
    out->insert(out->end(), header.begin(), header.end());  // the map's copy of the header
    Put32(*out, 0);                                         // next map
    Put16(*out, 0);                                         // file reference
    Put16(*out, UInt16(fileAttrs & ~0x0020));               // attributes, without "map changed"
    Put16(*out, UInt16(kMapHeaderSize));
    Put16(*out, UInt16(nameListOff));
    out->insert(out->end(), typeList.begin(), typeList.end());
    out->insert(out->end(), refs.begin(), refs.end());
    out->insert(out->end(), names.begin(), names.end());
    return true;
}

// Takes the bytes of the changed resources' handles.
OSErr TakeChangedData(ResFile& f) {
    for (auto& r : f.resources) {
        // Edits to a handle that was not marked by ChangedResource or AddResource are not picked
        // up.
        if (!r.changed || r.handle == nullptr) continue;
        Size n = GetHandleSize(r.handle);
        r.data.assign(reinterpret_cast<const UInt8*>(*r.handle), reinterpret_cast<const UInt8*>(*r.handle) + n);
        // Cleared only after the copy, so if the assignment throws, the resource stays marked and
        // a later update takes it again.
        r.changed = false;
        f.changed = true;
    }
    return noErr;
}

// A read-only file reports noErr with nothing written. Handles are taken before f.changed is
// tested because taking them may set it.
OSErr Update(ResFile& f) {
    if (!f.writable) return noErr;
    TakeChangedData(f);
    if (!f.changed) return noErr;
    std::vector<UInt8> image;
    if (!BuildFork(f.resources, f.attrs, &image)) return dskFulErr;
    OSErr e = vesko::files::ReplaceResourceFork(&f.spec, image.data(), image.size());
    // After a failed replacement the flag stays set, so the next update tries again with the bytes
    // already gathered in data.
    if (e == noErr) f.changed = false;
    return e;
}

}  // namespace
}  // namespace vesko::resources

using namespace vesko::resources;

extern "C" {

void FSpCreateResFile(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag) noexcept {
    if (spec == nullptr) {
        Done(paramErr);
        return;
    }
    try {
        OSErr e = FSpCreate(spec, creator, fileType, scriptTag);
        bool made = e == noErr;
        // An existing file is acceptable at this point: it may simply lack a resource fork. Only a
        // fork that already has contents turns into dupFNErr below.
        if (e != noErr && e != dupFNErr) {
            Done(e);
            return;
        }
        std::vector<UInt8> fork;
        e = ReadFork(spec, &fork);
        if (e == noErr && !fork.empty()) e = dupFNErr;
        if (e == noErr) {
            std::vector<UInt8> image;
            // An image without resources is 286 bytes long: 256 up to the data area, then a
            // 28-byte map header and the 2-byte type count.
            BuildFork({}, 0, &image);
            e = vesko::files::ReplaceResourceFork(spec, image.data(), image.size());
        }
        // Removes the file only if this call created it; one that was there before is kept.
        if (e != noErr && made) FSpDelete(spec);
        Done(e);
    } catch (...) {
        Done(memFullErr);
    }
}

SInt16 FSpOpenResFile(const FSSpec* spec, SInt8 permission) noexcept {
    if (spec == nullptr) {
        Done(paramErr);
        return -1;
    }
    try {
        std::vector<UInt8> fork;
        OSErr e = ReadFork(spec, &fork);
        if (e != noErr) {
            Done(e);
            return -1;
        }
        if (fork.empty()) {
            Done(eofErr);
            return -1;
        }
        ResFile f;
        f.spec = *spec;
        // Every permission other than fsRdPerm allows changes. The fork is opened only for reading
        // here, so a file that cannot be written shows its error at the update.
        f.writable = permission != fsRdPerm;
        if (!ParseFork(fork, &f.resources, &f.attrs)) {
            Done(mapReadErr);
            return -1;
        }
        State& s = Files();
        // Numbers run from 1 to 0x7FFF and start over, so after a wrap those of files still open
        // have to be passed over.
        do {
            f.refNum = s.next;
            s.next = s.next >= 0x7FFF ? 1 : SInt16(s.next + 1);
        } while (FileOf(f.refNum) != nullptr);
        s.files.push_back(std::move(f));
        s.current = s.files.back().refNum;
        Done(noErr);
        return s.current;
    } catch (...) {
        Done(memFullErr);
        return -1;
    }
}

Handle GetResource(ResType theType, SInt16 theID) noexcept {
    State& s = Files();
    // From the current file back to the first opened.
    auto end = std::find_if(s.files.begin(), s.files.end(), [&](const ResFile& f) { return f.refNum == s.current; });
    if (end == s.files.end()) {
        Done(resNotFound);
        return nullptr;
    }
    // A reverse iterator refers to the element before its base, so starting from end + 1 visits
    // the current file first. Files opened after the current one are not searched.
    for (auto it = std::make_reverse_iterator(end + 1); it != s.files.rend(); ++it) {
        for (auto& r : it->resources) {
            if (r.type != theType || r.id != theID) continue;
            // Later calls return the same handle until it is released, so callers share one copy
            // of the contents.
            if (r.handle == nullptr) {
                Handle h = NewHandle(Size(r.data.size()));
                if (h == nullptr) {
                    OSErr m = MemError();
                    Done(m != noErr ? m : OSErr(memFullErr));
                    return nullptr;
                }
                if (!r.data.empty()) std::memcpy(*h, r.data.data(), r.data.size());
                r.handle = h;
            }
            Done(noErr);
            return r.handle;
        }
    }
    Done(resNotFound);
    return nullptr;
}

Handle Get1Resource(ResType theType, SInt16 theID) noexcept {
    ResFile* f = FileOf(Files().current);
    if (f != nullptr) {
        for (auto& r : f->resources) {
            if (r.type != theType || r.id != theID) continue;
            // GetResource starts with the current file, so it is sure to stop at the match just
            // found here and handles the loading.
            return GetResource(theType, theID);
        }
    }
    Done(resNotFound);
    return nullptr;
}

void RemoveResource(Handle theResource) noexcept {
    ResFile* f = nullptr;
    Resource* r = ResourceOf(theResource, &f);
    // Only the current file can lose a resource, even if the handle belongs to another open file.
    if (r == nullptr || !f->writable || f->refNum != Files().current) {
        Done(rmvResFailed);
        return;
    }
    // The handle is not disposed. Once the entry is gone CloseResFile no longer frees it, so it
    // passes to the caller.
    f->resources.erase(f->resources.begin() + (r - f->resources.data()));
    f->changed = true;
    Done(noErr);
}

void AddResource(Handle theData, ResType theType, SInt16 theID, ConstStr255Param name) noexcept {
    ResFile* f = FileOf(Files().current);
    if (theData == nullptr || f == nullptr || !f->writable || ResourceOf(theData, nullptr) != nullptr) {
        Done(addResFailed);
        return;
    }
    try {
        Resource r;
        r.type = theType;
        r.id = theID;
        if (name != nullptr) r.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
        r.handle = theData;
        // data is still empty, and this mark is what makes the next update fetch the contents from
        // the handle. The caller may therefore go on filling it until then.
        r.changed = true;
        f->resources.push_back(std::move(r));
        f->changed = true;
        Done(noErr);
    } catch (...) {
        Done(memFullErr);
    }
}

void ChangedResource(Handle theResource) noexcept {
    ResFile* f = nullptr;
    Resource* r = ResourceOf(theResource, &f);
    if (r == nullptr || !f->writable) {
        Done(r == nullptr ? OSErr(resNotFound) : OSErr(addResFailed));
        return;
    }
    // Nothing is copied yet, so edits made after this call and before the next write or update are
    // included.
    r->changed = true;
    Done(noErr);
}

void WriteResource(Handle theResource) noexcept {
    ResFile* f = nullptr;
    Resource* r = ResourceOf(theResource, &f);
    if (r == nullptr) {
        Done(resNotFound);
        return;
    }
    try {
        // Brings the stored bytes up to date but does not touch the fork, which is written by
        // UpdateResFile or CloseResFile. An unmarked resource or a read-only file gives noErr with
        // nothing done.
        if (r->changed && f->writable) {
            Size n = GetHandleSize(theResource);
            r->data.assign(reinterpret_cast<const UInt8*>(*theResource),
                           reinterpret_cast<const UInt8*>(*theResource) + n);
            r->changed = false;
            f->changed = true;
        }
        Done(noErr);
    } catch (...) {
        Done(memFullErr);
    }
}

void ReleaseResource(Handle theResource) noexcept {
    Resource* r = ResourceOf(theResource, nullptr);
    if (r == nullptr) {
        Done(resNotFound);
        return;
    }
    DisposeHandle(r->handle);
    // The entry stays in the file, so the next GetResource makes a new handle from data.
    r->handle = nullptr;
    r->changed = false;  // changes not written are lost, as on the host
    Done(noErr);
}

void UpdateResFile(SInt16 refNum) noexcept {
    ResFile* f = FileOf(refNum);
    if (f == nullptr) {
        Done(resFNotFound);
        return;
    }
    try {
        Done(Update(*f));
    } catch (...) {
        Done(memFullErr);
    }
}

void CloseResFile(SInt16 refNum) noexcept {
    State& s = Files();
    ResFile* f = FileOf(refNum);
    if (f == nullptr) {
        Done(resFNotFound);
        return;
    }
    OSErr e = noErr;
    try {
        // A failed update does not stop the closing: the error is reported, but the handles and
        // the unwritten changes are gone.
        e = Update(*f);
    } catch (...) {
        e = memFullErr;
    }
    // Resources that were never loaded have a null handle, which DisposeHandle ignores. This must
    // follow the update, which reads from the handles.
    for (auto& r : f->resources) DisposeHandle(r.handle);
    s.files.erase(s.files.begin() + (f - s.files.data()));
    // The most recently opened of the remaining files takes over, or 0 if none is left. Closing a
    // file that is not current leaves the choice alone.
    if (s.current == refNum) s.current = s.files.empty() ? 0 : s.files.back().refNum;
    Done(e);
}

SInt16 CurResFile(void) noexcept { return Files().current; }

void UseResFile(SInt16 refNum) noexcept {
    if (FileOf(refNum) == nullptr) {
        Done(resFNotFound);
        return;
    }
    Files().current = refNum;
    Done(noErr);
}

}  // extern "C"
