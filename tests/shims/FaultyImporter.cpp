// An importer plug-in for the host's tests that misbehaves on request: a
// file whose name holds "crash" makes it crash, "abort" abort and "hang"
// never return. Any other file imports, with its name as the display name;
// "bigN" in the name adds a text content of N KiB, "manyN" N attributes of
// 256 KiB each (their bytes not allocated by operator new), "pid" the
// worker's process id (attribute "pid"), "slow" a tenth of a second's wait.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "importer/Importer.h"

extern "C" Boolean GetMetadataForFile(void*, CFMutableDictionaryRef attributes, CFStringRef,
                                      CFStringRef pathToFile) noexcept {
    char path[4096];
    if (!attributes || !CFStringGetCString(pathToFile, path, sizeof path, kCFStringEncodingUTF8)) return false;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (std::strstr(name, "crash")) raise(SIGSEGV);
    if (std::strstr(name, "abort")) std::abort();
    if (std::strstr(name, "hang"))
        for (;;) pause();
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
    CFDictionaryAddValue(attributes, kMDItemDisplayName, s);
    CFRelease(s);
    if (std::strstr(name, "slow")) usleep(100000);
    if (std::strstr(name, "pid")) {
        CFStringRef pid =
            CFStringCreateWithCString(kCFAllocatorDefault, std::to_string(getpid()).c_str(), kCFStringEncodingUTF8);
        CFDictionaryAddValue(attributes, CFSTR("pid"), pid);
        CFRelease(pid);
    }
    if (const char* big = std::strstr(name, "big")) {
        std::string text(std::size_t(std::atoi(big + 3)) << 10, 'x');
        CFStringRef t = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
        CFDictionaryAddValue(attributes, kMDItemTextContent, t);
        CFRelease(t);
    }
    if (const char* many = std::strstr(name, "many")) {
        constexpr std::size_t kBytes = 256 << 10;
        char* text = static_cast<char*>(std::malloc(kBytes + 1));
        std::memset(text, 'x', kBytes);
        text[kBytes] = 0;
        for (int i = 0; i < std::atoi(many + 4); ++i) {
            CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, ("x" + std::to_string(i)).c_str(),
                                                        kCFStringEncodingUTF8);
            CFStringRef value = CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
            CFDictionaryAddValue(attributes, key, value);
            CFRelease(key);
            CFRelease(value);
        }
        std::free(text);
    }
    return true;
}
