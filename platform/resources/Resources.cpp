// Resource Manager, read side. See Resources.h.
#include "platform/resources/ResourcesTestAids.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Boundary.h"
#include "platform/files/HostIO.h"

namespace fs = std::filesystem;

namespace {

// Offsets within a resource fork image.
constexpr size_t kHeaderSize = 16;        // data offset, map offset, data length, map length
// GetIndString and the tests reach the map through FindResourceData, which requires kMapMinSize
// bytes before it reads this field, so the two-byte read at 24 needs no check of its own.
constexpr size_t kMapTypeListField = 24;  // offset of the type list, from the map's start
constexpr size_t kMapMinSize = 28;
constexpr size_t kTypeEntrySize = 8;  // type, count - 1, reference list offset
constexpr size_t kRefEntrySize = 12;  // id, name offset, attributes + 24-bit data offset, handle
// A fork's data offsets are 24 bits wide, so no sound image is much larger.
constexpr std::uintmax_t kMaxForkSize = 32u << 20;

// One result for the whole Resource Manager: GetIndString writes it directly, other code through
// SetResError, and ResError only reads it.
OSErr gResErr = noErr;

// A range of the image, checked on every read.
struct Bytes {
    const unsigned char* p;
    size_t length;

    // Compares by subtraction because offset + size could wrap for hostile values. With length
    // 100, offset 96 and size 8, 96 fits but 8 exceeds the 4 bytes left, so the answer is false.
    bool Has(size_t offset, size_t size) const { return offset <= length && size <= length - offset; }
    // U32 and U16 do no checking themselves; a Has call that covers the same bytes must come
    // first.
    UInt32 U32(size_t o) const { return LoadBE<UInt32>(p + o); }
    UInt16 U16(size_t o) const { return LoadBE<UInt16>(p + o); }
};

// `searched` is also true after a search that found nothing, so a missing file costs only one
// search. Empty `bytes` is how the rest of the code recognizes that case.
struct LibraryFile {
    bool searched = false;
    std::string path;
    std::vector<unsigned char> bytes;
};

// Allocated once and never deleted, so the object stays usable by code that runs during static
// destruction.
LibraryFile& Library() {
    static auto* file = new LibraryFile();
    return *file;
}

// The bytes of a regular file of at most kMaxForkSize bytes, read through
// the host-I/O seam.
std::optional<std::vector<unsigned char>> ReadWholeFile(const fs::path& path) {
    namespace host = vesko::files::host;
    // Non-blocking, so a fifo in the file's place is no trap.
    host::Descriptor fd(host::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st;
    if (host::Fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) > kMaxForkSize)
        return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    std::size_t got = 0;
    // The file can shrink between Fstat and the read, so the vector is cut to the bytes really
    // read.
    if (host::PreadAll(fd.get(), bytes.data(), bytes.size(), 0, &got) != 0) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

bool IsDirectory(const fs::path& path) {
    struct stat st;
    return vesko::files::host::Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of the shared object (or program) this code was loaded from.
fs::path OwnFolder() {
    Dl_info info{};
    // The address of a function defined here makes dladdr name the binary that contains this code.
    // Resolving links first makes the neighbouring folders those of the real file, not of a link
    // to it.
    if (dladdr(reinterpret_cast<void*>(&GetIndString), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string canonical;
    fs::path self =
        vesko::files::host::Realpath(info.dli_fname, &canonical) == 0 ? fs::path(canonical) : fs::path(info.dli_fname);
    return self.parent_path();
}

std::vector<fs::path> Candidates() {
    // A setting yields exactly one candidate, so a wrong path ends in "not found" and does not
    // fall back to an installed copy.
    if (const char* setting = std::getenv("VESKO_RESOURCES"); setting != nullptr) {
        fs::path p(setting);
        if (IsDirectory(p)) p /= vesko::resources::kLibraryResourceFile;
        return {p};
    }
    std::vector<fs::path> list;
    if (fs::path dir = OwnFolder(); !dir.empty()) {
        // For a library in /opt/x/lib this gives /opt/x/share/vesko/Vesko.rsrc.
        list.push_back(dir.parent_path() / "share" / "vesko" / vesko::resources::kLibraryResourceFile);
        list.push_back(dir / vesko::resources::kLibraryResourceFile);
        if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents")
            list.push_back(dir.parent_path() / "Resources" / vesko::resources::kLibraryResourceFile);
    }
#ifdef VESKO_DATA_DIR
    list.push_back(fs::path(VESKO_DATA_DIR) / vesko::resources::kLibraryResourceFile);
#endif
#ifdef VESKO_BUILD_DATA_DIR
    list.push_back(fs::path(VESKO_BUILD_DATA_DIR) / vesko::resources::kLibraryResourceFile);
#endif
    return list;
}

const LibraryFile& LoadedLibrary() {
    LibraryFile& lib = Library();
    if (lib.searched) return lib;
    // Set before the search, so a search that ends in an exception is not repeated either.
    lib.searched = true;
    try {
        for (const auto& candidate : Candidates()) {
            // A candidate that is missing, not a regular file or too large is passed over. The
            // fork's structure is not examined here; FindResourceData does that on each lookup.
            if (auto bytes = ReadWholeFile(candidate)) {
                lib.bytes = std::move(*bytes);
                lib.path = candidate.string();
                break;
            }
        }
    } catch (...) {
        // An exception can come after `bytes` was filled but before `path` was; clearing both
        // keeps them in agreement.
        lib.bytes.clear();
        lib.path.clear();
    }
    return lib;
}

}  // namespace

namespace vesko::resources {

// Narrows the image step by step: header, map, type list, reference list, then the resource's
// length and bytes. `*damaged` starts true so that every early return reports damage; only a find
// or a completed search clears it. `*offset` and `*size` are written only on success.
bool FindResourceData(const unsigned char* fork, size_t length, ResType type, SInt16 id, size_t* offset, size_t* size,
                      bool* damaged) {
    *damaged = true;
    if (fork == nullptr) return false;
    Bytes image{fork, length};
    if (!image.Has(0, kHeaderSize)) return false;
    size_t dataOff = image.U32(0), mapOff = image.U32(4), dataLen = image.U32(8), mapLen = image.U32(12);
    if (!image.Has(dataOff, dataLen) || !image.Has(mapOff, mapLen) || mapLen < kMapMinSize) return false;
    // Separate ranges for the two areas make later checks stricter: a resource offset must stay
    // inside the data area, not merely inside the image.
    Bytes data{fork + dataOff, dataLen};
    Bytes map{fork + mapOff, mapLen};

    size_t typeListOff = map.U16(kMapTypeListField);
    if (!map.Has(typeListOff, 2)) return false;
    Bytes types{map.p + typeListOff, map.length - typeListOff};
    // A stored 2 means three types; a stored 0xFFFF becomes 0x10000, which the mask turns into 0.
    size_t numTypes = size_t((types.U16(0) + 1) & 0xFFFF);  // stored as count - 1; 0xFFFF for none
    if (!types.Has(2, numTypes * kTypeEntrySize)) return false;

    for (size_t t = 0; t < numTypes; ++t) {
        size_t entry = 2 + t * kTypeEntrySize;
        if (types.U32(entry) != type) continue;
        // Unlike the type count, this is not masked: a type entry has at least one reference, and
        // 0xFFFF means 65536 of them.
        size_t numRefs = size_t(types.U16(entry + 4)) + 1;
        size_t refListOff = types.U16(entry + 6);  // from the type list's start
        // Checking the whole list once covers every read of an entry in the loop below.
        if (!types.Has(refListOff, numRefs * kRefEntrySize)) return false;
        for (size_t r = 0; r < numRefs; ++r) {
            size_t ref = refListOff + r * kRefEntrySize;
            if (SInt16(types.U16(ref)) != id) continue;
            // The top byte holds the attributes and must be dropped: 0x20000140 gives offset
            // 0x140.
            size_t resOff = types.U32(ref + 4) & 0x00FFFFFFu;  // from the data area's start
            if (!data.Has(resOff, 4)) return false;
            size_t resLen = data.U32(resOff);
            if (!data.Has(resOff + 4, resLen)) return false;
            *damaged = false;
            *offset = dataOff + resOff + 4;
            *size = resLen;
            return true;
        }
    }
    *damaged = false;
    // Also reached when the type exists without this ID, since the outer loop goes on to later
    // entries of the same type.
    return false;
}

// Entries have no offset table, so the walk starts at the first and skips by length. For the body
// 00 02 03 'O' 'n' 'e' 02 'H' 'i' and index 2, pos goes from 2 to 6 and `out` receives 02 'H' 'i'.
// `out` needs room for 256 bytes.
bool StringListEntry(const unsigned char* list, size_t length, int index, unsigned char* out) {
    out[0] = 0;
    Bytes body{list, length};
    if (list == nullptr || !body.Has(0, 2)) return false;
    int count = body.U16(0);
    if (index < 1 || index > count) return false;
    size_t pos = 2;
    // Needs no end condition: index lies within 1 to count, so the loop returns at that entry or
    // earlier, when the body runs out.
    for (int i = 1;; ++i) {
        if (!body.Has(pos, 1)) return false;
        size_t len = list[pos];
        if (!body.Has(pos + 1, len)) return false;
        if (i == index) {
            out[0] = static_cast<unsigned char>(len);
            std::memcpy(out + 1, list + pos + 1, len);
            return true;
        }
        pos += 1 + len;
    }
}

void SetResError(OSErr e) { gResErr = e; }

std::string LibraryResourcePath() { return LoadedLibrary().path; }

// Empties the object in place, so a reference from LoadedLibrary still refers to it, but pointers
// into its old bytes must not be used afterwards.
void ResetLibraryResources() {
    LibraryFile& lib = Library();
    lib.searched = false;
    lib.path.clear();
    lib.bytes.clear();
}

}  // namespace vesko::resources

extern "C" {

void GetIndString(Str255 theString, SInt16 strListID, SInt16 index) noexcept try {
    if (theString == nullptr) {
        gResErr = paramErr;
        return;
    }
    // Emptied before the lookup, so each failure below leaves an empty string.
    theString[0] = 0;
    const LibraryFile& lib = LoadedLibrary();
    size_t offset = 0, size = 0;
    bool damaged = false;
    if (!vesko::resources::FindResourceData(lib.bytes.data(), lib.bytes.size(), kStringListResType, strListID, &offset,
                                            &size, &damaged)) {
        // With no library file the empty image counts as damaged in FindResourceData; the check on
        // `bytes` turns that into resNotFound.
        gResErr = damaged && !lib.bytes.empty() ? mapReadErr : resNotFound;
        return;
    }
    // A list that is cut short gives resNotFound, like an index out of range; mapReadErr is kept
    // for a damaged fork.
    if (!vesko::resources::StringListEntry(lib.bytes.data() + offset, size, index, theString)) {
        gResErr = resNotFound;
        return;
    }
    gResErr = noErr;
}
VESKO_FAILS_WITH()

OSErr ResError(void) noexcept try { return gResErr; }
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"
