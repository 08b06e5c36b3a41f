// CFPreferences over property-list files read and written with libplist.
// See Preferences.h.
#include "platform/cf/Preferences.h"
#include "platform/cf/PreferencesTestAids.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cf/CFObject.h"
#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "platform/files/Rename.h"

namespace vesko::cf {
namespace {

// The largest preferences file that is read (the host's own are a few
// kilobytes; libplist takes 32-bit lengths).
constexpr SInt32 kMaxPreferencesFile = 16 << 20;

constexpr CFTypeID kTypePlistValue = 0x7F;  // numbers, dates, data: carried opaque

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A value of a kind this layer has no object for, kept as libplist's node.
class PlistValue final : public Object {
public:
    explicit PlistValue(plist_t node) : Object(kTypePlistValue, false), node_(node) {}
    ~PlistValue() override { plist_free(node_); }
    bool Equals(const Object& other) const override {
        const auto& o = static_cast<const PlistValue&>(other);
        return plist_get_node_type(node_) == plist_get_node_type(o.node_) &&
               plist_compare_node_value(node_, o.node_) != 0;
    }
    CFHashCode Hash() const override { return CFHashCode(plist_get_node_type(node_)); }
    plist_t node() const { return node_; }

private:
    plist_t node_;
};

// ---- libplist nodes <-> objects --------------------------------------------

CFTypeRef ObjectOfNode(plist_t node, int depth);

CFTypeRef ObjectOfNode(plist_t node, int depth) {
    if (node == nullptr || depth > 256) return nullptr;
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            CFStringRef str = s ? CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8) : nullptr;
            free(s);
            return str;
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return b ? kCFBooleanTrue : kCFBooleanFalse;
        }
        case PLIST_ARRAY: {
            CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                CFTypeRef v = ObjectOfNode(plist_array_get_item(node, i), depth + 1);
                if (v == nullptr) {
                    CFRelease(a);
                    return nullptr;
                }
                CFArrayAppendValue(a, v);
                CFRelease(v);
            }
            return a;
        }
        case PLIST_DICT: {
            CFMutableDictionaryRef d =
                CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (item == nullptr) {
                    free(key);
                    break;
                }
                CFStringRef k = key ? CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8) : nullptr;
                free(key);
                CFTypeRef v = ObjectOfNode(item, depth + 1);
                if (k == nullptr || v == nullptr) {
                    CFRelease(k);
                    CFRelease(v);
                    CFRelease(d);
                    free(it);
                    return nullptr;
                }
                CFDictionarySetValue(d, k, v);
                CFRelease(k);
                CFRelease(v);
            }
            free(it);
            return d;
        }
        default: return new PlistValue(plist_copy(node));
    }
}

plist_t NodeOfObject(CFTypeRef v, int depth) {
    if (v == nullptr || depth > 256) return nullptr;
    CFTypeID type = CFGetTypeID(v);
    if (type == CFStringGetTypeID()) {
        CFStringRef s = static_cast<CFStringRef>(v);
        std::string text = ToUtf8(s);
        if (text.empty() && CFStringGetLength(s) != 0) return nullptr;
        return plist_new_string(text.c_str());
    }
    if (type == CFBooleanGetTypeID()) return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(v)));
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(v);
        PlistPtr node(plist_new_array());
        for (CFIndex i = 0, n = CFArrayGetCount(a); i < n; ++i) {
            plist_t item = NodeOfObject(CFArrayGetValueAtIndex(a, i), depth + 1);
            if (item == nullptr) return nullptr;
            plist_array_append_item(node.get(), item);
        }
        return node.release();
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(v);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        PlistPtr node(plist_new_dict());
        for (CFIndex i = 0; i < n; ++i) {
            if (CFGetTypeID(keys[std::size_t(i)]) != CFStringGetTypeID()) return nullptr;
            std::string key = ToUtf8(static_cast<CFStringRef>(keys[std::size_t(i)]));
            plist_t item = NodeOfObject(values[std::size_t(i)], depth + 1);
            if (item == nullptr) return nullptr;
            plist_dict_set_item(node.get(), key.c_str(), item);
        }
        return node.release();
    }
    if (type == kTypePlistValue) return plist_copy(static_cast<const PlistValue*>(ObjectOf(v))->node());
    return nullptr;
}

// True when the XML text declares an entity: a declaration can stand only
// in the document type, before the root element.
bool DeclaresEntity(const char* bytes, std::size_t length) {
    const std::string_view text(bytes, length);
    const std::size_t root = text.find("<plist");
    return text.substr(0, root).find("<!ENTITY") != std::string_view::npos;
}

std::string TooLarge(std::uintmax_t length) {
    return "is too large to read (" + std::to_string(length) + " bytes; at most " +
           std::to_string(kMaxPreferencesFile) + ")";
}

// The property list in the bytes, or null with the reason in *problem. XML
// with a zero byte in it is refused: libplist would take it, stricter
// readers do not; so is XML that declares entities, which are not expanded.
plist_t ParseBytes(const char* bytes, std::size_t length, std::string* problem) {
    if (length > std::size_t(kMaxPreferencesFile)) {
        *problem = TooLarge(length);
        return nullptr;
    }
    *problem = "is not a property list";
    if (bytes == nullptr || length == 0) return nullptr;
    const bool binary = plist_is_binary(bytes, uint32_t(length)) != 0;
    if (!binary && std::memchr(bytes, 0, length) != nullptr) return nullptr;
    if (!binary && DeclaresEntity(bytes, length)) {
        *problem = "holds an entity declaration, which is not read";
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes, uint32_t(length), &root);
    if (root != nullptr) problem->clear();
    return root;
}

// ---- Files -----------------------------------------------------------------

struct Place {
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    FSSpec file{};
    FSSpec scratch{};  // the new file, written beside the old one
};

bool MacName(const std::string& utf8, unsigned char out[256]) {
    std::size_t len = 0;
    if (!vesko::files::Utf8ToMacRoman(utf8.data(), utf8.size(), out + 1, 63, &len)) return false;
    for (std::size_t i = 1; i <= len; ++i)
        if (out[i] == ':') out[i] = '/';
    out[0] = static_cast<unsigned char>(len);
    return len > 0;
}

// The domain's file and the new file beside it. A file that is a symbolic
// link is replaced through the link: the new file is written beside the
// file the link leads to, and takes its place.
OSErr PlaceOf(const std::string& domain, bool create, Place* p) {
    OSErr e = FindFolder(kUserDomain, kPreferencesFolderType, create, &p->vRef, &p->dirID);
    if (e != noErr) return e;
    unsigned char name[256];
    if (domain.empty() || domain.find('/') != std::string::npos || !MacName(domain + ".plist", name)) return bdNamErr;
    e = FSMakeFSSpec(p->vRef, p->dirID, name, &p->file);
    if (e != noErr && e != fnfErr) return e;
    OSErr exists = e;
    if (exists == noErr) {
        e = vesko::files::ResolveLinkedFile(&p->file, &p->file);
        if (e != noErr) return e;
        p->vRef = p->file.vRefNum.get();
        p->dirID = p->file.parID.get();
    }
    if (!MacName("." + domain + ".plist.new", name)) return bdNamErr;
    e = FSMakeFSSpec(p->vRef, p->dirID, name, &p->scratch);
    if (e != noErr && e != fnfErr) return e;
    return OSErr(exists);
}

// The whole file; fnfErr when there is none. The reason of a failure is in
// *problem.
OSErr ReadFile(const FSSpec& spec, std::vector<char>* bytes, std::string* problem) {
    SInt16 ref = 0;
    vesko::files::ForgetHostFailure();
    OSErr e = FSpOpenDF(&spec, fsRdPerm, &ref);
    if (e != noErr) {
        *problem = "cannot be read: " + vesko::files::DescribeHostResult(e);
        return e;
    }
    SInt32 eof = 0;
    e = GetEOF(ref, &eof);
    if (e == noErr && eof > kMaxPreferencesFile) {
        *problem = TooLarge(std::uintmax_t(eof));
        e = mFulErr;
    } else if (e != noErr) {
        *problem = "cannot be read: " + vesko::files::DescribeHostResult(e);
    }
    if (e == noErr) {
        bytes->assign(std::size_t(eof), 0);
        SInt32 count = eof;
        e = eof > 0 ? FSRead(ref, &count, bytes->data()) : OSErr(noErr);
        if (e == noErr && count != eof) e = eofErr;
        if (e != noErr) *problem = "cannot be read: " + vesko::files::DescribeHostResult(e);
    }
    OSErr c = FSClose(ref);
    return e != noErr ? e : c;
}

// Writes `bytes` as the new contents of `p.file`: into the scratch file
// first, flushed, then exchanged with the old file (or renamed to the name
// of a new one), so that the file holds either its old or its new contents.
// The reason of a failure is in *problem: the system's text of the step that
// failed.
OSErr ReplaceFile(const Place& p, bool exists, const char* bytes, SInt32 length, std::string* problem) {
    FSpDelete(&p.scratch);  // a leftover of an earlier failure
    vesko::files::ForgetHostFailure();
    OSErr e = FSpCreate(&p.scratch, 0, 0, smSystemScript);
    if (e != noErr) {
        *problem = "cannot be written: " + vesko::files::DescribeHostResult(e);
        return e;
    }
    FInfo info{};
    if (exists && FSpGetFInfo(&p.file, &info) == noErr) {
        info.fdFlags = UInt16(info.fdFlags & ~kIsInvisible);
        FSpSetFInfo(&p.scratch, &info);
    }
    SInt16 ref = 0;
    vesko::files::ForgetHostFailure();
    e = FSpOpenDF(&p.scratch, fsRdWrPerm, &ref);
    if (e == noErr) {
        SInt32 count = length;
        e = FSWrite(ref, &count, bytes);
        if (e == noErr && count != length) e = ioErr;
        if (e == noErr) e = SetEOF(ref, length);
        if (e == noErr) e = FSFlushFork(ref);
        OSErr c = FSClose(ref);
        if (e == noErr) e = c;
    }
    if (e == noErr) {
        // A new file takes its name; an old one trades places with it.
        e = exists ? FSpExchangeFiles(&p.scratch, &p.file) : FSpRename(&p.scratch, p.file.name);
        if (e == noErr && exists) FSpDelete(&p.scratch);  // the old contents
        // The folder keeps the new name through a power cut.
        if (e == noErr) e = FSFlushFolder(p.vRef, p.dirID);
        if (e == noErr) return noErr;
    }
    *problem = "cannot be written: " + vesko::files::DescribeHostResult(e);
    FSpDelete(&p.scratch);
    return e;
}

// ---- Domains -----------------------------------------------------------------

struct Domain {
    PlistPtr root;          // a dictionary
    bool binary = false;    // the file's form
    bool exists = false;    // the file was there
    bool unusable = false;  // the file could not be read or is no dictionary
    bool dirty = false;     // changes not yet written
    bool loaded = false;    // read from its file at least once
    std::string problem;    // why the file could not be read or written last
};

std::map<std::string, Domain>& Domains() {
    static auto* d = new std::map<std::string, Domain>();
    return *d;
}

// Reads the domain from its file, unless it holds changes not yet written.
void Load(const std::string& name, Domain& d) {
    if (d.dirty) return;
    d = Domain{};
    d.loaded = true;
    d.root.reset(plist_new_dict());
    Place p;
    vesko::files::ForgetHostFailure();
    OSErr e = PlaceOf(name, false, &p);
    if (e == fnfErr) return;  // no folder or no file: an empty domain
    if (e != noErr) {
        d.unusable = true;
        d.problem = "cannot be read: " + vesko::files::DescribeHostResult(e);
        return;
    }
    std::vector<char> bytes;
    e = ReadFile(p.file, &bytes, &d.problem);
    if (e == fnfErr) {
        d.problem.clear();
        return;
    }
    d.exists = true;
    if (e != noErr) {
        d.unusable = true;
        return;
    }
    plist_t root = ParseBytes(bytes.data(), bytes.size(), &d.problem);
    if (root != nullptr && plist_get_node_type(root) != PLIST_DICT) d.problem = "is not a property list dictionary";
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        d.unusable = true;
        return;
    }
    d.root.reset(root);
    d.binary = plist_is_binary(bytes.data(), uint32_t(bytes.size())) != 0;
}

// The domain named by these arguments, or null when this layer does not
// keep it.
Domain* DomainOf(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName, std::string* name) {
    if (!CFEqual(userName, kCFPreferencesCurrentUser) || !CFEqual(hostName, kCFPreferencesAnyHost)) return nullptr;
    if (CFGetTypeID(applicationID) != CFStringGetTypeID()) return nullptr;
    *name = ToUtf8(applicationID);
    if (name->empty()) return nullptr;
    return &Domains()[*name];
}

}  // namespace

void ResetPreferences() { Domains().clear(); }

CFPropertyListRef CreatePropertyListFromBytes(const void* bytes, std::size_t length) {
    std::string problem;
    return CreatePropertyListFromBytes(bytes, length, &problem);
}

CFPropertyListRef CreatePropertyListFromBytes(const void* bytes, std::size_t length, std::string* problem) {
    try {
        PlistPtr root(ParseBytes(static_cast<const char*>(bytes), length, problem));
        CFPropertyListRef list = root ? ObjectOfNode(root.get(), 0) : nullptr;
        if (root && list == nullptr) *problem = "is not a property list";
        return list;
    } catch (...) {
        *problem = "cannot be read: out of memory";
        return nullptr;
    }
}

CFPropertyListRef CreatePropertyListFromFile(const char* path, std::string* problem) {
    try {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) {
            *problem = "cannot be read: " + ec.message();
            return nullptr;
        }
        if (size > std::uintmax_t(kMaxPreferencesFile)) {
            *problem = TooLarge(size);
            return nullptr;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            *problem = "cannot be read: " + std::error_code(errno, std::generic_category()).message();
            return nullptr;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            *problem = "cannot be read";
            return nullptr;
        }
        return CreatePropertyListFromBytes(bytes.data(), bytes.size(), problem);
    } catch (...) {
        *problem = "cannot be read: out of memory";
        return nullptr;
    }
}

std::string PreferencesProblem(CFStringRef applicationID) {
    try {
        std::string name;
        Domain* d = DomainOf(applicationID, kCFPreferencesCurrentUser, kCFPreferencesAnyHost, &name);
        return d != nullptr ? d->problem : std::string();
    } catch (...) {
        return std::string();
    }
}

}  // namespace vesko::cf

using namespace vesko::cf;

extern "C" {

const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName) noexcept {
    try {
        std::string name;
        Domain* d = DomainOf(applicationID, userName, hostName, &name);
        if (d == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) return nullptr;
        Load(name, *d);
        std::string k = ToUtf8(key);
        plist_t node = plist_dict_get_item(d->root.get(), k.c_str());
        return node ? ObjectOfNode(node, 0) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName) noexcept {
    try {
        std::string name;
        Domain* d = DomainOf(applicationID, userName, hostName, &name);
        if (d == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) return;
        std::string k = ToUtf8(key);
        // A value is set on the domain as last read (by CopyValue, typically
        // just before), so a domain whose file could not be read stays so.
        if (value == nullptr) {
            if (!d->loaded) Load(name, *d);
            if (plist_dict_get_item(d->root.get(), k.c_str()) == nullptr) return;
            plist_dict_remove_item(d->root.get(), k.c_str());
            d->dirty = true;
            return;
        }
        plist_t node = NodeOfObject(value, 0);
        if (node == nullptr) return;
        if (!d->loaded) Load(name, *d);
        plist_dict_set_item(d->root.get(), k.c_str(), node);
        d->dirty = true;
    } catch (...) {
    }
}

Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName) noexcept {
    try {
        std::string name;
        Domain* d = DomainOf(applicationID, userName, hostName, &name);
        if (d == nullptr) return false;
        if (!d->dirty) {
            Load(name, *d);
            return !d->unusable || !d->exists;
        }
        // A file that could not be read is never written over.
        if (d->unusable) {
            d->dirty = false;
            return false;
        }
        Place p;
        vesko::files::ForgetHostFailure();
        OSErr e = PlaceOf(name, true, &p);
        if (e != noErr && e != fnfErr) {
            d->problem = "cannot be written: " + vesko::files::DescribeHostResult(e);
            d->dirty = false;
            return false;
        }
        bool exists = e == noErr;
        char* bytes = nullptr;
        uint32_t length = 0;
        bool binary = exists ? d->binary : true;
        if (binary)
            plist_to_bin(d->root.get(), &bytes, &length);
        else
            plist_to_xml(d->root.get(), &bytes, &length);
        if (bytes == nullptr || length > uint32_t(kMaxPreferencesFile)) {
            d->problem = bytes == nullptr ? "cannot be written: out of memory"
                                          : "cannot be written: it would be " + TooLarge(length).substr(3);
            free(bytes);
            d->dirty = false;
            return false;
        }
        e = ReplaceFile(p, exists, bytes, SInt32(length), &d->problem);
        free(bytes);
        // Changes that could not be written are dropped: the domain reads
        // its file again, as it stands, next time.
        d->dirty = false;
        if (e != noErr) return false;
        d->problem.clear();
        d->exists = true;
        d->binary = binary;
        return true;
    } catch (...) {
        return false;
    }
}

}  // extern "C"
