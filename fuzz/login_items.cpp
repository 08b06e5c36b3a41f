// Arbitrary texts as the login window's preferences: the element walks on
// them (in a block of exactly the text and its terminator, so a read past
// it is caught), and the text method on the file. Whatever the text, the
// file is left as it was or as a property list whose login items hold the
// path. The file lives in the in-memory file system behind the file layer's
// seam, so no input costs disk I/O.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "library/login/LoginItems.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/Preferences.h"
#include "platform/files/HostIOTestAids.h"
#include "platform/files/MemoryFS.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

namespace memfs = vesko::files::memfs;

constexpr const char* kRoot = "/home";
constexpr const char* kPrefs = "/home/Library/Preferences/loginwindow.plist";

bool Registered(const std::string& bytes, const char* path) {
    CFPropertyListRef list = vesko::cf::CreatePropertyListFromBytes(bytes.data(), bytes.size());
    bool found = false;
    if (list != nullptr && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        const void* items =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("AutoLaunchedApplicationDictionary"));
        CFStringRef s = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
        if (items != nullptr && CFGetTypeID(items) == CFArrayGetTypeID()) {
            auto a = static_cast<CFArrayRef>(items);
            found = CFArrayContainsKeyValue(a, CFRangeMake(0, CFArrayGetCount(a)), s);
        }
        CFRelease(s);
    }
    CFRelease(list);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        vesko::files::host::UseSyscalls(&memfs::Table());
        ::setenv("VESKO_HOST_ROOT", kRoot, 1);
        return memfs::MakeFolders("/home/Library/Preferences");
    }();
    if (!ready) std::abort();

    // The walks, on the text up to its first zero byte.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    for (const char* delim : {"dict", "array", "string", "d"}) (void)CountPListDelimiters(text.get(), delim);
    const char* end = AdvancePastPListItem(text.get(), text.get(), "<dict>", "</dict>");
    Require(end == nullptr || (end >= text.get() && end <= text.get() + std::strlen(text.get())));

    // The text method on the bytes as the preferences file.
    const std::string before(reinterpret_cast<const char*>(data), size);
    Require(memfs::WriteFile(kPrefs, before.data(), before.size()));
    const char* path = "/Applications/Vesko & <Co>.app";
    OSStatus r = vesko::login::PlacePathInLoginItemsAsText(path);
    std::string after;
    Require(memfs::ReadFile(kPrefs, &after));
    if (r == 0)
        Require(Registered(after, path));
    else
        Require(after == before);
    return 0;
}
