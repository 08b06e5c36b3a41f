// An importer plug-in for the host's tests that misbehaves on request: a
// file whose name holds "crash" makes it crash, "abort" abort and "hang"
// never return. Any other file imports, with its name as the display name.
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
    return true;
}
