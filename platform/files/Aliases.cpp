// Alias records: making and resolving them. See Aliases.h and
// docs/alias-records.md.
#include "platform/files/Aliases.h"
#include "platform/files/AliasesTestAids.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"
#include "platform/memory/Memory.h"

namespace vesko::files {
namespace {

using namespace detail;

// Turns a file or folder into a record of ids and names that can outlive a move, and finds the
// item again from that record. NewAlias walks the target's canonical path up to the volume root
// and stores that chain as folder ids, nesting levels and a colon path. ResolveAlias parses the
// record into copies, then tries three resolvers in turn: folder id, relative position, absolute
// path. An empty string from a resolver means not found and lets the next one run. Directory
// listing during a resolve draws on one shared budget, and this variable keeps which resolver
// succeeded.
AliasFoundBy gFoundBy = AliasFoundBy::None;

// How far the folder search looks, so a damaged record or a huge tree costs
// a bounded amount of work.
constexpr std::size_t kMaxSearchEntries = 20000;
// Levels count from the folder where a search starts, which is level 0. Folders at level 7 are
// still listed, so ids are compared down to level 8, but nothing deeper is opened.
constexpr int kMaxSearchDepth = 8;

// ---- Host calls (through the seam) -------------------------------------

struct Node {
    bool exists = false;
    bool dir = false;
    // The low 32 bits of the inode number; 0 when the item does not exist.
    UInt32 id = 0;
};

// Follows symbolic links, so a link reports the id and kind of what it leads to. Any failure of
// the host call reads as an item that does not exist.
Node NodeAt(const std::string& path) {
    struct stat st;
    if (host::Stat(path.c_str(), &st) != 0) return {};
    return {true, S_ISDIR(st.st_mode), UInt32(st.st_ino)};
}

// Calls `each` with the path of every entry of `dir` (not "." and "..", not
// sidecars), while the budget lasts and `each` gives false.
template <typename F>
void ForEachEntry(const std::string& dir, std::size_t* budget, F&& each) {
    // A folder that cannot be opened counts as empty, so one unreadable folder does not end a
    // wider search.
    void* d = host::OpenDir(dir.c_str());
    if (d == nullptr) return;
    while (*budget > 0) {
        const char* name = host::ReadDir(d);
        if (name == nullptr) break;
        const std::size_t len = std::strlen(name);
        if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) continue;
        if (IsSidecarName(name, len)) continue;
        // Only entries handed to the callback are charged; the skipped names cost nothing. The
        // budget is the caller's, so it keeps shrinking from one folder to the next.
        --*budget;
        if (each(JoinPath(dir, std::string_view(name, len)))) break;
    }
    host::CloseDir(d);
}

// The folders directly inside `dir`.
std::vector<std::string> SubfoldersOf(const std::string& dir, std::size_t* budget) {
    std::vector<std::string> out;
    ForEachEntry(dir, budget, [&](const std::string& path) {
        struct stat st;
        // Lstat does not follow links, so a link to a folder is left out. Otherwise a link leading
        // back up the tree would make the search go round in circles.
        if (host::Lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(path);
        return false;
    });
    return out;
}

// The item in `dir` whose id is `id`, or empty.
std::string ChildWithId(const std::string& dir, UInt32 id, std::size_t* budget) {
    std::string found;
    ForEachEntry(dir, budget, [&](const std::string& path) {
        if (NodeAt(path).id != id) return false;
        found = path;
        return true;
    });
    return found;
}

// ---- Names and paths -------------------------------------------------------

std::string MacNameOf(const std::string& dir, const std::string& leaf) {
    // Room for a length byte and 63 characters; the string returned leaves the length byte out.
    unsigned char name[64];
    MacNameFromHost(dir, leaf, name);
    return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

// The folders from the volume's root down to `path` (both included), as
// canonical host paths, and the volume's name.
OSErr ChainOf(const std::string& path, std::vector<std::string>* chain, std::string* volumeName) {
    chain->clear();
    std::string cur = path;
    for (int guard = 0; guard < 4096; ++guard) {
        // Inserting at the front while walking upwards leaves the volume root at index 0 and the
        // item itself last, the order that the callers' index arithmetic relies on.
        chain->insert(chain->begin(), cur);
        FSSpec spec{};
        OSErr e = SpecFromCanonicalPath(cur, &spec);
        if (e != noErr) return e;
        // Directory id 1 is the File Manager's parent of every volume root, so this is where the
        // walk ends. The name in that spec is then the volume's name.
        if (spec.parID.get() == 1) {
            *volumeName = std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
            return noErr;
        }
        auto slash = cur.find_last_of('/');
        if (slash == std::string::npos || cur == "/") return dirNFErr;
        cur = slash == 0 ? "/" : cur.substr(0, slash);
    }
    return dirNFErr;
}

// Appends one extra: tag, length, data, and a zero byte if the length is odd. The length field
// holds the unpadded size, so five bytes of data are stored with length 5 and take 4 + 5 + 1 = 10
// bytes. The length must fit in 16 bits, and `data` may be null when it is 0.
void PutTag(std::vector<UInt8>& out, SInt16 tag, const void* data, std::size_t len) {
    UInt8 head[4];
    StoreBE<SInt16>(head, tag);
    StoreBE<UInt16>(head + 2, UInt16(len));
    out.insert(out.end(), head, head + 4);
    const auto* p = static_cast<const UInt8*>(data);
    out.insert(out.end(), p, p + len);
    if (len % 2) out.push_back(0);
}

// ---- Reading a record ------------------------------------------------------

struct Parsed {
    AliasRecordV2 fixed{};
    std::string parentName;
    std::vector<UInt32> folderIDs;
    std::string absolutePath;
};

// Checks the fixed part, then walks the extras up to the size the record itself states, which may
// be less than `size`. Unknown tags are stepped over by their length. False means the record is
// malformed, and `out` may then be partly filled.
bool ParseRecord(const UInt8* p, std::size_t size, Parsed* out) {
    if (size < sizeof(AliasRecordV2)) return false;
    std::memcpy(&out->fixed, p, sizeof(AliasRecordV2));
    const AliasRecordV2& r = out->fixed;
    if (r.version.get() != 2 || r.aliasSize.get() > size || r.aliasSize.get() < sizeof(AliasRecordV2)) return false;
    // These are the capacities of the two Pascal strings. Later code reads as many characters as
    // the length byte says, so a larger value would run past the field.
    if (r.fileName[0] > 63 || r.volumeName[0] > 27) return false;
    std::size_t end = r.aliasSize.get();
    std::size_t at = sizeof(AliasRecordV2);
    while (at + 4 <= end) {
        SInt16 tag = LoadBE<SInt16>(p + at);
        std::size_t len = LoadBE<UInt16>(p + at + 2);
        at += 4;
        if (tag == kAliasTagEnd) return true;
        // Written as a subtraction from what is left, which cannot wrap because `at` is at most
        // `end` here.
        if (len > end - at) return false;
        const char* data = reinterpret_cast<const char*>(p + at);
        if (tag == kAliasTagParentName)
            out->parentName.assign(data, len);
        else if (tag == kAliasTagAbsolutePath)
            out->absolutePath.assign(data, len);
        else if (tag == kAliasTagFolderIDs)
            for (std::size_t i = 0; i + 4 <= len; i += 4) out->folderIDs.push_back(LoadBE<UInt32>(p + at + i));
        // The padding byte may carry `at` one past `end`; the loop condition then stops the walk.
        at += len + (len % 2);
    }
    return true;  // no end tag: what was read stands
}

// The item named `mac` (a Mac name) in the folder `dir`, if it exists.
std::string ChildNamed(const std::string& dir, const std::string& mac) {
    std::string host;
    if (HostNameFromMac(dir, reinterpret_cast<const unsigned char*>(mac.data()), mac.size(), &host) != noErr) return {};
    std::string path = JoinPath(dir, host);
    return NodeAt(path).exists ? path : std::string();
}

// The target in the folder found for it: by name, then by its id.
std::string TargetIn(const std::string& dir, const Parsed& rec, std::size_t* budget) {
    std::string name(reinterpret_cast<const char*>(rec.fixed.fileName + 1), rec.fixed.fileName[0]);
    std::string path = ChildNamed(dir, name);
    // The name wins over the id: if the original was renamed and another item now has its old name
    // in this folder, that other item is returned.
    if (!path.empty()) return path;
    return ChildWithId(dir, rec.fixed.fileNumber.get(), budget);
}

// The Mac names of the absolute path, volume first.
std::vector<std::string> PathNames(const std::string& abs) {
    // "Disk:Docs:a.txt" gives three names. An empty path gives one empty name, which is why
    // callers check the count before using the parts.
    std::vector<std::string> names;
    std::string cur;
    for (char c : abs) {
        if (c == ':') {
            names.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    names.push_back(cur);
    return names;
}

// By folder id: the nearest recorded ancestor still where the path puts it
// (same id), then a bounded search below it for the parent's id.
std::string ResolveByFolderID(const Parsed& rec) {
    std::size_t budget = kMaxSearchEntries;
    std::vector<std::string> names = PathNames(rec.absolutePath);
    if (names.size() < 2) return {};
    // Host paths of the recorded folders, from the volume root down, as far
    // as they still exist under their recorded names.
    FSSpec root{};
    unsigned char vol[256];
    // Builds the Pascal string "Disk:" from "Disk", with length 4 + 1 = 5. The final colon makes
    // the File Manager read it as a volume and not as an item in the default folder. The cap keeps
    // the length within one byte.
    vol[0] = UInt8(std::min<std::size_t>(names[0].size() + 1, 255));
    std::memcpy(vol + 1, names[0].data(), vol[0] - 1);
    vol[vol[0]] = ':';
    Location rootLoc;
    if (FSMakeFSSpec(0, 0, vol, &root) != noErr || Locate(&root, &rootLoc) != noErr) return {};
    std::vector<std::string> chain{rootLoc.path};
    // Stops before the last name, which is the target. For "Disk:A:B:f" the chain is at most the
    // root, A and B, and it ends early at the first folder no longer found by name.
    for (std::size_t i = 1; i + 1 < names.size(); ++i) {
        std::string next = ChildNamed(chain.back(), names[i]);
        if (next.empty() || !NodeAt(next).dir) break;
        chain.push_back(next);
    }
    // Recorded ids of the folders from the root down to the parent.
    std::size_t folders = names.size() - 1;  // root .. parent
    std::vector<UInt32> ids(folders, 0);
    ids[folders - 1] = rec.fixed.parentDirID.get();
    // Turns the nearest-first list into root-first order, matching `chain`. For "Disk:A:B:f" there
    // are three folders: B's id is already in ids[2], folderIDs[0] (A) goes to ids[1] and
    // folderIDs[1] (the root) to ids[0]. Surplus ids are ignored, and ids not recorded stay 0.
    for (std::size_t k = 0; k < rec.folderIDs.size() && k + 1 < folders; ++k) ids[folders - 2 - k] = rec.folderIDs[k];
    UInt32 parentID = rec.fixed.parentDirID.get();
    for (std::size_t depth = chain.size(); depth-- > 0;) {
        const std::string& base = chain[depth];
        // An ancestor with another id is a different folder under the old name, so the next one up
        // is tried. An id of 0 means none was recorded, and the name alone is accepted. If B in
        // "Disk:A:B:f" was renamed, the chain ends at A, A's id matches, and B is looked for below
        // it by id.
        if (depth + 1 < folders && ids[depth] != 0 && NodeAt(base).id != ids[depth]) continue;
        if (NodeAt(base).id == parentID) return TargetIn(base, rec, &budget);
        // Breadth first below `base`.
        std::deque<std::pair<std::string, int>> queue{{base, 0}};
        while (!queue.empty() && budget > 0) {
            // Copies the front entry, because pop_front destroys it while `dir` is still needed.
            auto [dir, level] = queue.front();
            queue.pop_front();
            if (level >= kMaxSearchDepth) continue;
            for (const auto& sub : SubfoldersOf(dir, &budget)) {
                if (NodeAt(sub).id == parentID) return TargetIn(sub, rec, &budget);
                queue.emplace_back(sub, level + 1);
            }
        }
        break;  // the nearest sound ancestor was searched
    }
    return {};
}

// Climbs nlvlFrom - 1 folders from the folder of `fromFile`, then goes down by the last nlvlTo
// names of the recorded path. With both levels 2, a file in A:B and the path "Disk:A:C:t", it
// climbs from B to A, enters C and looks up t. This still works after the whole tree has moved,
// since names above the common folder are not used.
std::string ResolveRelative(const FSSpec* fromFile, const Parsed& rec) {
    SInt16 up = rec.fixed.nlvlFrom.get(), down = rec.fixed.nlvlTo.get();
    // Level 1 is the common folder itself, so smaller values, including the -1 of a record made
    // without a relative file, have no relative route.
    if (fromFile == nullptr || up < 1 || down < 1) return {};
    Location from;
    if (Locate(fromFile, &from) != noErr) return {};
    std::string dir = from.dir;
    for (SInt16 i = 1; i < up; ++i) {
        auto slash = dir.find_last_of('/');
        if (slash == std::string::npos || dir == "/") return {};
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    std::vector<std::string> names = PathNames(rec.absolutePath);
    // The target's folder and the nlvlTo - 1 folders above it, then the name.
    if (names.size() < std::size_t(down) + 1) return {};
    for (std::size_t i = names.size() - std::size_t(down); i + 1 < names.size(); ++i) {
        dir = ChildNamed(dir, names[i]);
        if (dir.empty() || !NodeAt(dir).dir) return {};
    }
    return ChildNamed(dir, names.back());
}

// Tries the recorded path exactly as stored. It has to fit a Pascal string, so a path longer than
// 255 bytes is not tried at all.
std::string ResolveByPath(const Parsed& rec) {
    if (rec.absolutePath.empty() || rec.absolutePath.size() > 255) return {};
    unsigned char p[256];
    p[0] = UInt8(rec.absolutePath.size());
    std::memcpy(p + 1, rec.absolutePath.data(), rec.absolutePath.size());
    FSSpec spec{};
    Location loc;
    if (FSMakeFSSpec(0, 0, p, &spec) != noErr || Locate(&spec, &loc) != noErr) return {};
    return NodeAt(loc.path).exists ? loc.path : std::string();
}

}  // namespace

// ResolveAlias resets this value on entry and sets it only on success, so after a failed call it
// is None.
AliasFoundBy LastAliasResolution() { return gFoundBy; }

}  // namespace vesko::files

using namespace vesko::files;
using namespace vesko::files::detail;

extern "C" {

// Gathers everything in local buffers and allocates the handle last, so `*alias` stays null on
// every failure after the first check and no half-filled record is handed out.
OSErr NewAlias(const FSSpec* fromFile, const FSSpec* target, AliasHandle* alias) noexcept {
    if (alias == nullptr) return paramErr;
    *alias = nullptr;
    if (target == nullptr) return paramErr;
    try {
        Location loc;
        OSErr e = Locate(target, &loc);
        if (e != noErr) return e;
        Node node = NodeAt(loc.path);
        if (!node.exists) return fnfErr;
        std::string canonical;
        e = CanonicalPath(loc.path, &canonical);
        if (e != noErr) return e;
        std::vector<std::string> chain;
        std::string volume;
        e = ChainOf(canonical, &chain, &volume);
        if (e != noErr) return e;
        if (chain.size() < 2) return paramErr;  // a volume itself

        // Fields not assigned below, such as the dates and the reserved bytes, stay zero.
        AliasRecordV2 r{};
        r.version = 2;
        r.kind = node.dir ? 1 : 0;
        // The fixed field holds at most 27 characters; the absolute path below carries the volume
        // name uncut.
        std::size_t vlen = std::min<std::size_t>(volume.size(), 27);
        r.volumeName[0] = UInt8(vlen);
        std::memcpy(r.volumeName + 1, volume.data(), vlen);
        r.volumeSignature = kAliasVolumeSignature;
        const std::string& parent = chain[chain.size() - 2];
        r.parentDirID = NodeAt(parent).id;
        std::string leafName = MacNameOf(parent, std::string(LeafOf(canonical)));
        r.fileName[0] = UInt8(leafName.size());
        std::memcpy(r.fileName + 1, leafName.data(), leafName.size());
        r.fileNumber = node.id;
        if (!node.dir) {
            FInfo info{};
            // Finder information is optional: if it cannot be read, type and creator stay zero and
            // the alias is still made.
            if (FSpGetFInfo(target, &info) == noErr) {
                r.fileType = info.fdType;
                r.fileCreator = info.fdCreator;
            }
        }
        r.nlvlFrom = -1;
        r.nlvlTo = -1;
        if (fromFile != nullptr) {
            Location from;
            std::string fromDir;
            std::vector<std::string> fromChain;
            std::string fromVolume;
            // A relative file that cannot be located, or that is on another volume, does not fail
            // the call; the levels just stay -1.
            if (Locate(fromFile, &from) == noErr && CanonicalPath(from.dir, &fromDir) == noErr &&
                ChainOf(fromDir, &fromChain, &fromVolume) == noErr && fromChain.front() == chain.front()) {
                std::size_t common = 0;
                // The bound on `chain` keeps the target itself out of the common part. This
                // matters when the target is a folder containing `fromFile`: the common folder is
                // then the target's parent, so a name is left to look up.
                while (common < fromChain.size() && common + 1 < chain.size() && fromChain[common] == chain[common])
                    ++common;
                // Levels from each folder up to the common one, counting the folder itself.
                r.nlvlFrom = SInt16(fromChain.size() - common + 1);
                r.nlvlTo = SInt16(chain.size() - 1 - common + 1);
            }
        }

        // Leaves room for the fixed part, which is copied in at the end because its size field
        // depends on the extras.
        std::vector<UInt8> out(sizeof r);
        // Extras: the parent's name, the ids above it, the absolute path.
        std::string parentName =
            chain.size() > 2 ? MacNameOf(chain[chain.size() - 3], std::string(LeafOf(parent))) : volume;
        PutTag(out, kAliasTagParentName, parentName.data(), parentName.size());
        std::vector<UInt8> ids;
        // Starts just above the parent, whose id is already in parentDirID, and runs up to the
        // root. A target directly in the root gets an empty list.
        for (std::size_t i = chain.size() - 2; i-- > 0;) {
            UInt8 b[4];
            StoreBE<UInt32>(b, NodeAt(chain[i]).id);
            ids.insert(ids.end(), b, b + 4);
        }
        PutTag(out, kAliasTagFolderIDs, ids.data(), ids.size());
        std::string abs = volume;
        for (std::size_t i = 1; i < chain.size(); ++i)
            abs += ":" + MacNameOf(chain[i - 1], std::string(LeafOf(chain[i])));
        // 0xFFFE is the largest even length that a 16-bit field can hold.
        if (abs.size() > 0xFFFE) return bdNamErr;
        PutTag(out, kAliasTagAbsolutePath, abs.data(), abs.size());
        PutTag(out, kAliasTagEnd, nullptr, 0);
        // The total has its own limit, since aliasSize is also 16 bits wide.
        if (out.size() > 0xFFFF) return bdNamErr;
        r.aliasSize = UInt16(out.size());
        std::memcpy(out.data(), &r, sizeof r);

        Handle h = NewHandle(Size(out.size()));
        if (h == nullptr) {
            OSErr m = MemError();
            return m != noErr ? m : OSErr(memFullErr);
        }
        std::memcpy(*h, out.data(), out.size());
        *alias = h;
        return noErr;
    } catch (...) {
        // Exceptions must not leave a noexcept function, where they would end the program, so each
        // becomes an error code.
        return memFullErr;
    }
}

OSErr ResolveAlias(const FSSpec* fromFile, AliasHandle alias, FSSpec* target, Boolean* wasChanged) noexcept {
    if (wasChanged != nullptr) *wasChanged = false;
    gFoundBy = AliasFoundBy::None;
    if (alias == nullptr || *alias == nullptr || target == nullptr) return paramErr;
    try {
        Parsed rec;
        // The handle's real size is the outer limit, so a record claiming to be longer than its
        // block is refused. `rec` holds copies, and the handle is not read again.
        if (!ParseRecord(reinterpret_cast<const UInt8*>(*alias), std::size_t(GetHandleSize(alias)), &rec))
            return paramErr;
        std::string found = ResolveByFolderID(rec);
        AliasFoundBy by = AliasFoundBy::FolderID;
        if (found.empty()) {
            found = ResolveRelative(fromFile, rec);
            by = AliasFoundBy::Relative;
        }
        if (found.empty()) {
            found = ResolveByPath(rec);
            by = AliasFoundBy::AbsolutePath;
        }
        if (found.empty()) return fnfErr;
        std::string canonical;
        // The path found may run through links, while the spec is made from a canonical path, so
        // it is converted first.
        OSErr e = CanonicalPath(found, &canonical);
        if (e == noErr) e = SpecFromCanonicalPath(canonical, target);
        if (e == noErr) gFoundBy = by;
        return e;
    } catch (...) {
        return memFullErr;
    }
}

}  // extern "C"
