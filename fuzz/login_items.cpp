// Arbitrary texts as the login window's preferences: the element walks on
// them (placed at the end of an exactly sized block, so a read past the
// terminator is caught), and the text method on a scratch file. Whatever
// the text, the file is left as it was or as a property list whose login
// items hold the path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "library/login/LoginItems.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/Preferences.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Registered(const std::string& bytes, const char* path) {
    CFPropertyListRef list = vesko::cf::CreatePropertyListFromBytes(bytes.data(), bytes.size());
    bool found = false;
    if (list != nullptr && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        const void* items = CFDictionaryGetValue(static_cast<CFDictionaryRef>(list),
                                                 CFSTR("AutoLaunchedApplicationDictionary"));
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
    static const std::filesystem::path root = vesko::fuzz::ScratchFolder("login_items");
    static const std::filesystem::path prefs = [] {
        ::setenv("VESKO_HOST_ROOT", root.c_str(), 1);
        std::filesystem::create_directories(root / "Library" / "Preferences");
        return root / "Library" / "Preferences" / "loginwindow.plist";
    }();

    // The walks, on the text up to its first zero byte.
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    for (const char* delim : {"dict", "array", "string", "d"}) (void)CountPListDelimiters(text.get(), delim);
    const char* end = AdvancePastPListItem(text.get(), text.get(), "<dict>", "</dict>");
    Require(end == nullptr || (end >= text.get() && end <= text.get() + std::strlen(text.get())));

    // The text method on the bytes as the preferences file.
    const std::string before(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(prefs, std::ios::binary | std::ios::trunc);
        out.write(before.data(), std::streamsize(before.size()));
    }
    const char* path = "/Applications/Vesko & <Co>.app";
    OSStatus r = vesko::login::PlacePathInLoginItemsAsText(path);
    std::string after = Slurp(prefs);
    if (r == 0) Require(Registered(after, path));
    else Require(after == before);
    return 0;
}
