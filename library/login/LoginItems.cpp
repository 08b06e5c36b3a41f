// Login item registration. See LoginItems.h.
#include "library/login/LoginItems.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library/util/Describers.h"
#include "library/util/Paths.h"
#include "library/util/StringPrimitives.h"
#include "platform/cf/Preferences.h"
#include "platform/files/Aliases.h"
#include "platform/files/Folders.h"
#include "platform/files/Rename.h"
#include "platform/memory/Memory.h"
#include "platform/resources/ResourceFiles.h"
#include "platform/resources/Resources.h"
#include "platform/toolbox/Processes.h"

namespace {

// Markers of the preferences text.
constexpr const char kDictOn[] = "<dict>";
constexpr const char kDictOff[] = "</dict>";
constexpr const char kArrayOn[] = "<array>";
constexpr const char kArrayOff[] = "</array>";
constexpr const char kPathKey[] = "<key>Path</key>";
constexpr const char kStringOn[] = "<string>";
constexpr const char kStringOff[] = "</string>";

// Templates; the path goes between head and tail.
constexpr const char kItemHead[] =
    "\t\t<dict>\n\t\t\t<key>Hide</key>\n\t\t\t<false/>\n\t\t\t<key>Path</key>\n\t\t\t<string>";
constexpr const char kItemTail[] = "</string>\n\t\t</dict>\n";
constexpr const char kKeyHead[] =
    "\n\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>Hide</key>\n"
    "\t\t\t<false/>\n\t\t\t<key>Path</key>\n\t\t\t<string>";
constexpr const char kKeyTail[] = "</string>\n\t\t</dict>\n\t</array>\n";
constexpr const char kFileHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"0.9\">\n<dict>\n\t<key>AutoLaunchedApplicationDictionary</key>\n\t<array>\n"
    "\t\t<dict>\n\t\t\t<key>Hide</key>\n\t\t\t<false/>\n\t\t\t<key>Path</key>\n\t\t\t<string>";
constexpr const char kFileTail[] = "</string>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";

// Room the buffer has beyond the file's text.
constexpr SInt32 kEditRoom = 2048;
// The path as XML character data: 255 bytes, each at most "&amp;".
constexpr std::size_t kEscapedPathRoom = 255 * 5 + 1;

// The name of the new file written beside the preferences file.
constexpr unsigned char kScratchName[] = "\x18.loginwindow.plist.vesko";
static_assert(sizeof kScratchName == 24 + 2);
constexpr unsigned char kPrefsName[] = "\x11loginwindow.plist";
static_assert(sizeof kPrefsName == 17 + 2);

// Writes `path` with '&', '<' and '>' as entity references; its length.
std::size_t EscapePath(const char* path, char* out) {
    std::size_t n = 0;
    for (const char* p = path; *p != 0 && n + 6 <= kEscapedPathRoom; ++p) {
        const char* rep = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
        if (rep) {
            std::memcpy(out + n, rep, std::strlen(rep));
            n += std::strlen(rep);
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
    return n;
}

// `needle` in [from, end), or null.
const char* FindBetween(const char* from, const char* end, const char* needle) {
    std::size_t n = std::strlen(needle);
    if (from == nullptr || end == nullptr || end < from) return nullptr;
    for (const char* p = from; std::size_t(end - p) >= n; ++p)
        if (std::memcmp(p, needle, n) == 0) return p;
    return nullptr;
}

// The text being edited: `size` bytes of buffer, the text's `length` bytes
// at its start and zeros after them. Every edit keeps at least one zero.
struct Text {
    char* p;
    SInt32 size;
    SInt32 length;

    // Replaces [from, to) by the `n` bytes of `s`; false, with the text
    // unchanged, when the result would not leave a zero in the buffer.
    bool Replace(char* from, char* to, const char* s, std::size_t n) {
        std::size_t at = std::size_t(from - p), cut = std::size_t(to - from);
        std::size_t rest = std::size_t(length) - at - cut;
        std::size_t newLength = std::size_t(length) - cut + n;
        if (newLength >= std::size_t(size)) return false;
        BlockMove(p + at + cut, p + at + n, Size(rest + 1));  // with the closing zero
        std::memcpy(p + at, s, n);
        if (newLength < std::size_t(length)) std::memset(p + newLength, 0, std::size_t(length) - newLength);
        length = SInt32(newLength);
        return true;
    }
    bool Insert(char* at, const char* s, std::size_t n) { return Replace(at, at, s, n); }
};

// The template `head` + path + `tail` as one piece.
bool Piece(const char* head, const char* escaped, const char* tail, char* out, std::size_t room, std::size_t* n) {
    std::size_t h = std::strlen(head), e = std::strlen(escaped), t = std::strlen(tail);
    if (h + e + t >= room) return false;
    std::memcpy(out, head, h);
    std::memcpy(out + h, escaped, e);
    std::memcpy(out + h + e, tail, t);
    *n = h + e + t;
    out[*n] = 0;
    return true;
}

// Edits the preferences text: the Vesko item's path replaced, or an item
// inserted. -208 when the text cannot be edited soundly, -41 when the edit
// does not fit; 0 with the text changed.
OSStatus EditText(Text& text, const char* escaped) {
    char piece[kEscapedPathRoom + 512];
    std::size_t n = 0;
    char* outer = std::strstr(text.p, kDictOn);
    if (outer == nullptr) return -208;
    char* array = std::strstr(outer, kArrayOn);
    SInt32 count = array ? CountPListDelimiters(array, "dict") : 0;
    if (count == 0) {
        char* end = AdvancePastPListItem(outer + 6, outer + 6, kDictOn, kDictOff);
        if (end == nullptr) return -208;
        char* closing = end - std::strlen(kDictOff);
        if (!Piece(kKeyHead, escaped, kKeyTail, piece, sizeof piece, &n)) return mFulErr;
        return text.Insert(closing, piece, n) ? 0 : mFulErr;
    }
    char* item = std::strstr(array, kDictOn);
    char* remembered = nullptr;
    char* rememberedEnd = nullptr;
    for (SInt32 i = 0; i < count && item != nullptr; ++i) {
        char* end = AdvancePastPListItem(item + 6, item + 6, kDictOn, kDictOff);
        if (end == nullptr) break;
        if (FindBetween(item, end, kVeskoProductWord)) {
            remembered = item;
            rememberedEnd = end;
        }
        item = std::strstr(end, kDictOn);
    }
    if (remembered != nullptr) {
        // The item's own path, looked for inside the item only.
        const char* key = FindBetween(remembered, rememberedEnd, kPathKey);
        const char* s = key ? FindBetween(key, rememberedEnd, kStringOn) : nullptr;
        const char* e = s ? FindBetween(s, rememberedEnd, kStringOff) : nullptr;
        if (e == nullptr) return -208;
        char* from = const_cast<char*>(s) + std::strlen(kStringOn);
        return text.Replace(from, const_cast<char*>(e), escaped, std::strlen(escaped)) ? 0 : mFulErr;
    }
    char* end = AdvancePastPListItem(array + 7, array + 7, kArrayOn, kArrayOff);
    if (end == nullptr) return -208;
    if (!Piece(kItemHead, escaped, kItemTail, piece, sizeof piece, &n)) return mFulErr;
    return text.Insert(end - std::strlen(kArrayOff), piece, n) ? 0 : mFulErr;
}

// Writes the pieces into a new file beside the preferences file and puts it
// in the place of `target`: exchanged with the old file, or renamed to the
// name of a new one. The result is that of the failing call, FSWrite's when
// the writes fail.
OSStatus WriteBeside(SInt16 vRef, SInt32 dirID, const FSSpec& target, bool targetExists, const char* const* pieces,
                     const std::size_t* lengths, int count) {
    FSSpec scratch{};
    OSErr e = FSMakeFSSpec(vRef, dirID, kScratchName, &scratch);
    if (e != noErr && e != fnfErr) return e;
    FSpDelete(&scratch);  // a leftover of an earlier failure
    e = FSpCreate(&scratch, kLoginPrefsCreator, kLoginPrefsType, smSystemScript);
    if (e != noErr) return e;
    if (targetExists) {
        // The file keeps its own Finder information through the exchange.
        FInfo info{};
        if (FSpGetFInfo(&target, &info) == noErr) {
            info.fdFlags = UInt16(info.fdFlags & ~kIsInvisible);
            FSpSetFInfo(&scratch, &info);
        }
    }
    SInt16 ref = 0;
    e = FSpOpenDF(&scratch, fsRdWrPerm, &ref);
    if (e == noErr) {
        e = SetFPos(ref, fsFromStart, 0);
        SInt32 total = 0;
        for (int i = 0; i < count && e == noErr; ++i) {
            SInt32 c = SInt32(lengths[i]);
            e = FSWrite(ref, &c, pieces[i]);
            if (e == noErr && c != SInt32(lengths[i])) e = ioErr;
            total += c;
        }
        if (e == noErr) e = SetEOF(ref, total);
        if (e == noErr) e = FSFlushFork(ref);
        OSErr c = FSClose(ref);
        if (e == noErr) e = c;
    }
    if (e == noErr) {
        // A new file takes its name; an old one trades places with it.
        e = targetExists ? FSpExchangeFiles(&scratch, &target) : FSpRename(&scratch, target.name);
        if (e == noErr && targetExists) FSpDelete(&scratch);  // the old text
        // The folder keeps the new name through a power cut.
        if (e == noErr) return FSFlushFolder(vRef, dirID);
    }
    FSpDelete(&scratch);
    return e;
}

// True when the string holds the product word.
bool HoldsProductWord(const void* value) {
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return false;
    return vesko::cf::ToUtf8(static_cast<CFStringRef>(value)).find(kVeskoProductWord) != std::string::npos;
}

// The index of the last item that is this product's (a key or a string
// value holding the product word) and has a path, or -1: the item whose
// path a new registration replaces, as the text method does.
CFIndex LastProductItem(CFArrayRef items) {
    for (CFIndex i = CFArrayGetCount(items) - 1; i >= 0; --i) {
        const void* entry = CFArrayGetValueAtIndex(items, i);
        if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
        auto d = static_cast<CFDictionaryRef>(entry);
        const CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        bool ours = false;
        for (CFIndex k = 0; k < n && !ours; ++k)
            ours = HoldsProductWord(keys[std::size_t(k)]) || HoldsProductWord(values[std::size_t(k)]);
        const void* path = CFDictionaryGetValue(d, CFSTR("Path"));
        if (ours && path != nullptr && CFGetTypeID(path) == CFStringGetTypeID()) return i;
    }
    return -1;
}

// A copy of `items` in which the dictionary at `at` has `path` as its
// "Path"; null when memory runs out.
CFMutableArrayRef WithPathAt(CFArrayRef items, CFIndex at, CFStringRef path) {
    CFMutableArrayRef out = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    auto old = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, at));
    CFMutableDictionaryRef changed =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (out == nullptr || changed == nullptr) {
        CFRelease(out);
        CFRelease(changed);
        return nullptr;
    }
    const CFIndex n = CFDictionaryGetCount(old);
    std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
    CFDictionaryGetKeysAndValues(old, keys.data(), values.data());
    for (CFIndex k = 0; k < n; ++k) CFDictionarySetValue(changed, keys[std::size_t(k)], values[std::size_t(k)]);
    CFDictionarySetValue(changed, CFSTR("Path"), path);
    for (CFIndex i = 0, count = CFArrayGetCount(items); i < count; ++i)
        CFArrayAppendValue(out, i == at ? changed : CFArrayGetValueAtIndex(items, i));
    CFRelease(changed);
    return out;
}

bool IsPropertyList(const char* bytes, std::size_t length) {
    CFPropertyListRef list = vesko::cf::CreatePropertyListFromBytes(bytes, length);
    bool ok = list != nullptr;
    CFRelease(list);
    return ok;
}

// True when the text is a property list whose login items hold `path`.
bool HoldsLoginItem(const char* bytes, std::size_t length, const char* path) {
    CFPropertyListRef list = vesko::cf::CreatePropertyListFromBytes(bytes, length);
    CFStringRef pathString = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
    bool found = false;
    if (list != nullptr && pathString != nullptr && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        const void* items =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("AutoLaunchedApplicationDictionary"));
        if (items != nullptr && CFGetTypeID(items) == CFArrayGetTypeID()) {
            auto array = static_cast<CFArrayRef>(items);
            found = CFArrayContainsKeyValue(array, CFRangeMake(0, CFArrayGetCount(array)), pathString);
        }
    }
    CFRelease(pathString);
    CFRelease(list);
    return found;
}

// The text method for a path; its result before any fallback.
OSStatus TextMethod(const char* path) {
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    OSErr e = FindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &vRef, &dirID);
    if (e != noErr) return e;
    FSSpec spec{};
    e = FSMakeFSSpec(vRef, dirID, kPrefsName, &spec);
    if (e != noErr && e != fnfErr) return e;
    char escaped[kEscapedPathRoom];
    std::size_t escapedLength = EscapePath(path, escaped);

    // A preferences file that is a symbolic link is replaced through the
    // link: the new text is written beside the file it leads to.
    if (e == noErr) {
        e = vesko::files::ResolveLinkedFile(&spec, &spec);
        if (e != noErr) return e;
        vRef = spec.vRefNum.get();
        dirID = spec.parID.get();
    }

    SInt16 ref = 0;
    e = FSpOpenDF(&spec, fsRdWrPerm, &ref);
    if (e == fnfErr) {
        // No preferences file: a new one, from the whole-file template.
        const char* pieces[] = {kFileHead, escaped, kFileTail};
        const std::size_t lengths[] = {std::strlen(kFileHead), escapedLength, std::strlen(kFileTail)};
        return WriteBeside(vRef, dirID, spec, false, pieces, lengths, 3);
    }
    if (e != noErr) return e;

    SInt32 eof = 0;
    OSStatus result = GetEOF(ref, &eof);
    Handle buffer = nullptr;
    if (result == noErr) {
        if (eof > INT32_MAX - kEditRoom)
            result = mFulErr;
        else if ((buffer = NewZeroedHandle(eof + kEditRoom)) == nullptr)
            result = mFulErr;
    }
    if (buffer != nullptr) {
        HLock(buffer);
        Text text{*buffer, eof + kEditRoom, 0};
        SInt32 count = eof;
        result = SetFPos(ref, fsFromStart, 0);
        if (result == noErr) result = FSRead(ref, &count, text.p);
        // A file that read nothing (or less than it holds) is not taken as
        // edited: the preferences method has its say.
        if (result == noErr && count != eof) result = eofErr;
        if (result == noErr && count == 0) result = eofErr;
        if (result == noErr) {
            text.length = count;
            // Text with a zero byte inside, or that no property-list reader
            // takes, is not edited as text.
            if (SInt32(std::strlen(text.p)) != count || !IsPropertyList(text.p, std::size_t(count))) result = -208;
        }
        if (result == noErr) result = EditText(text, escaped);
        // An edit is written only when its result is a property list whose
        // login items hold the path.
        if (result == noErr && !HoldsLoginItem(text.p, std::size_t(text.length), path)) result = -208;
        if (result == noErr) {
            FSClose(ref);
            ref = 0;
            const char* pieces[] = {text.p};
            const std::size_t lengths[] = {std::size_t(text.length)};
            result = WriteBeside(vRef, dirID, spec, true, pieces, lengths, 1);
        }
        HUnlock(buffer);
        DisposeHandle(buffer);
    }
    if (ref != 0) FSClose(ref);
    return result;
}

}  // namespace

namespace vesko::login {

OSStatus PlacePathInLoginItemsAsText(const char* path) {
    if (path == nullptr || path[0] == 0) return paramErr;
    try {
        return TextMethod(path);
    } catch (...) {
        return mFulErr;
    }
}

}  // namespace vesko::login

extern "C" {

OSStatus HaveOSStartMeOnBoot(void) noexcept {
    ProcessSerialNumber psn{0, kNoProcess};
    FSSpec appSpec{};
    bool found = false;
    while (!found && GetNextProcess(&psn) == noErr) {
        Str255 name;
        FSSpec spec{};
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        info.processName = name;
        info.processAppSpec = &spec;
        if (GetProcessInformation(&psn, &info) == noErr && info.processSignature == kVeskoCreator) {
            appSpec = spec;
            found = true;
        }
    }
    if (!found) return -1;
    if (RunningOnCarbonX()) return PlaceFSSpecInLoginItemsPList(&appSpec);
    SInt16 vRef = 0;
    SInt32 dirID = 0;
    if (FindFolder(kOnSystemDisk, kStartupFolderType, kCreateFolder, &vRef, &dirID) != noErr) return -1;
    return MakeAliasFileOfFSSpec(&appSpec, vRef, dirID, nullptr);
}

OSStatus PlaceFSSpecInLoginItemsPList(const FSSpec* inFS) noexcept {
    char path[256] = {};
    OSErr e = FSSpecToPath(inFS, path);
    if (path[0] == 0) return e != noErr ? e : -1;
    return PlacePathInLoginItemsPList(path);
}

OSStatus PlacePathInLoginItemsPList(const char* path) noexcept {
    if (path == nullptr || path[0] == 0 || std::strlen(path) > 255) return paramErr;
    OSStatus result = vesko::login::PlacePathInLoginItemsAsText(path);
    if (result != noErr) return PlacePathInLoginItemsUsingCFPref(path);
    return 0;
}

OSStatus PlacePathInLoginItemsUsingCFPref(const char* path) noexcept {
    if (path == nullptr || path[0] == 0) return paramErr;
    CFStringRef key = CFSTR("AutoLaunchedApplicationDictionary");
    CFStringRef domain = CFSTR("loginwindow");
    CFPropertyListRef old = CFPreferencesCopyValue(key, domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFMutableArrayRef items = nullptr;
    if (old != nullptr && CFGetTypeID(old) == CFArrayGetTypeID())
        items = CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(old));
    else
        items = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFRelease(old);
    if (items == nullptr) return paramErr;

    OSStatus result = paramErr;
    CFStringRef pathString = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
    if (pathString != nullptr) {
        const void* keys[] = {CFSTR("Hide"), CFSTR("Path")};
        const void* values[] = {kCFBooleanFalse, pathString};
        CFDictionaryRef item = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks);
        CFIndex count = CFArrayGetCount(items);
        if (item != nullptr) {
            const CFIndex ours = count > 0 ? LastProductItem(items) : -1;
            if (count > 0 && CFArrayContainsKeyValue(items, CFRangeMake(0, count), pathString)) {
                result = 0;
            } else {
                if (ours >= 0) {
                    // This product's item, for an older copy: its path
                    // changes, its other keys stay.
                    CFMutableArrayRef changed = WithPathAt(items, ours, pathString);
                    CFRelease(items);
                    items = changed;
                } else {
                    CFArrayAppendValue(items, item);
                }
                if (items != nullptr) {
                    CFPreferencesSetValue(key, items, domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
                    result = CFPreferencesSynchronize(domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost)
                                 ? 0
                                 : paramErr;
                }
            }
            CFRelease(item);
        }
        CFRelease(pathString);
    }
    CFRelease(items);
    return result;
}

Boolean CFArrayContainsKeyValue(CFArrayRef theArray, CFRange range, CFStringRef data) noexcept {
    if (theArray == nullptr || data == nullptr || range.length <= 0 || range.location < 0) return false;
    // Entries past the array's end are none: the walk starts at its last.
    const SInt64 last = std::min<SInt64>(SInt64(range.location) + range.length, CFArrayGetCount(theArray)) - 1;
    for (SInt64 i = last; i >= range.location; --i) {
        const void* entry = CFArrayGetValueAtIndex(theArray, CFIndex(i));
        if (entry != nullptr && CFGetTypeID(entry) == CFDictionaryGetTypeID() &&
            CFDictionaryContainsValue(static_cast<CFDictionaryRef>(entry), data))
            return true;
    }
    return false;
}

char* AdvancePastPListItem(const char* nextOn, const char* nextOff, const char* onDelim,
                           const char* offDelim) noexcept {
    if (!nextOn || !nextOff || !onDelim || !offDelim || !onDelim[0] || !offDelim[0]) return nullptr;
    const std::size_t onLen = std::strlen(onDelim), offLen = std::strlen(offDelim);
    const char* on = nextOn;
    const char* off = nextOff;
    SInt32 depth = 0;
    for (;;) {
        const char* open = on ? std::strstr(on, onDelim) : nullptr;
        const char* close = off ? std::strstr(off, offDelim) : nullptr;
        if (open != nullptr && (close == nullptr || open < close)) {
            ++depth;  // a nested element of the same name
            off = open;
            on = open + onLen;
            continue;
        }
        if (close == nullptr) return nullptr;
        --depth;
        on = close;
        off = close + offLen;
        if (depth < 0) return const_cast<char*>(off);
    }
}

SInt32 CountPListDelimiters(const char* in, const char* delim) noexcept {
    if (in == nullptr || delim == nullptr || delim[0] == 0) return 0;
    char on[32], off[32];
    std::size_t n = std::strlen(delim);
    if (n > 28) return 0;
    std::snprintf(on, sizeof on, "<%s>", delim);
    std::snprintf(off, sizeof off, "</%s>", delim);
    SInt32 count = 0;
    const char* p = std::strstr(in, on);
    while (p != nullptr) {
        ++count;
        const char* end = AdvancePastPListItem(p + n + 2, p + n + 2, on, off);
        if (end == nullptr) break;
        p = std::strstr(end, on);
    }
    return count;
}

OSErr MakeAliasFileOfFSSpec(const FSSpec* targetFS, SInt16 vRef, SInt32 parID, const FSSpec* relFS) noexcept {
    if (targetFS == nullptr) return -1;
    AliasHandle alias = nullptr;
    OSErr e = NewAlias(relFS, targetFS, &alias);
    if (e != noErr || alias == nullptr) return e;

    // "<first 25 bytes of the name> alias"
    unsigned char name[64];
    std::size_t len = targetFS->name[0] > 25 ? 25 : targetFS->name[0];
    std::memcpy(name + 1, targetFS->name + 1, len);
    std::memcpy(name + 1 + len, " alias", 6);
    name[0] = static_cast<unsigned char>(len + 6);
    FSSpec aliasFS{};
    e = FSMakeFSSpec(vRef, parID, name, &aliasFS);
    if (e != noErr && e != fnfErr) {
        DisposeHandle(alias);
        return e;
    }
    const bool existed = e == noErr;

    FInfo target{};
    e = FSpGetFInfo(targetFS, &target);
    OSType type = target.fdType;
    if (e != noErr) {
        // A folder has no file information: its alias is a folder's.
        if (e == fnfErr) type = FourCC("FLDR");
        target = FInfo{};
    }
    if (type == FourCC("APPL"))
        type = FourCC("adrp");
    else if (type == FourCC("FLDR"))
        type = FourCC("fdrp");

    FSpCreateResFile(&aliasFS, target.fdCreator, type, smSystemScript);
    SInt16 res = FSpOpenResFile(&aliasFS, fsRdWrPerm);
    OSErr resultOfResources = ResError();
    if (res != -1) {
        if (Handle old = Get1Resource(FourCC("alis"), 0)) {
            RemoveResource(old);
            DisposeHandle(old);
        }
        const unsigned char noName[1] = {0};
        AddResource(alias, FourCC("alis"), 0, noName);
        resultOfResources = ResError();
        if (resultOfResources == noErr) {
            WriteResource(alias);
            ReleaseResource(alias);
            alias = nullptr;  // the Resource Manager freed it
        }
        UpdateResFile(res);
        if (resultOfResources == noErr) resultOfResources = ResError();
        CloseResFile(res);
        if (resultOfResources == noErr) resultOfResources = ResError();
    }
    if (alias != nullptr) DisposeHandle(alias);

    FInfo info{};
    e = FSpGetFInfo(&aliasFS, &info);
    if (e == noErr) {
        info.fdFlags = UInt16(info.fdFlags | kIsAlias);
        e = FSpSetFInfo(&aliasFS, &info);
    }
    // A fork that could not be written makes no alias file that works: the
    // failure is reported, and a file made here is taken away again (an
    // existing one keeps its old fork, which is replaced in one step).
    if (resultOfResources != noErr) {
        if (!existed) FSpDelete(&aliasFS);
        if (e == noErr) e = resultOfResources;
    }
    return e;
}

}  // extern "C"
