// The import entry: the metadata server's call for one job document.
//
// Reads the job stored in the document, renders its keyword text and adds
// three attributes to the server's dictionary: the file name, the job's
// display name and the keyword text. Every string made here is Mac Roman,
// the encoding of the stored texts, and is released before returning; the
// dictionary keeps its own references. Whatever fails, the job and the text
// are disposed of and the container layer's slot is free again.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "importer/Importer.h"
#include "library/VeskoLaunchEngine.h"
#include "library/VeskoDataStructures.h"
#include "library/VeskoUtil.h"
#include "platform/memory/Memory.h"

namespace {

// The two diagnostic lines are written only when the host asks for them
// (vesko-mdimport -d sets VESKO_IMPORTER_DEBUG).
void WriteDiagnostic(const char* line) {
    const char* debug = std::getenv("VESKO_IMPORTER_DEBUG");
    if (!debug || !*debug || std::strcmp(debug, "0") == 0) return;
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// A string of the zero-terminated text in `h`, read no further than the
// handle's end.
CFStringRef NewStringOfTextHandle(Handle h) {
    Size size = GetHandleSize(h);
    if (!*h || size <= 0) return nullptr;
    HLock(h);
    std::size_t length = strnlen(*h, std::size_t(size));
    CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(*h), CFIndex(length),
                                            kCFStringEncodingMacRoman, false);
    HUnlock(h);
    return s;
}

}  // namespace

extern "C" Boolean GetMetadataForFile(void*, CFMutableDictionaryRef attributes, CFStringRef,
                                      CFStringRef pathToFile) noexcept {
    Boolean result = false;
    char buffer[1024];
    FSSpec fs{};

    WriteDiagnostic("Vesko Spotlight plugin being called\n");
    if (!pathToFile) return false;
    if (!CFStringGetFileSystemRepresentation(pathToFile, buffer, sizeof buffer)) return false;
    if (PathToFSSpec(buffer, &fs) != noErr) return false;

    JobHandle jobH = ReadJobHandleFromFSSpec(&fs, 0, 0, nullptr);
    if (!jobH) return false;
    Handle textH = NewStringHandleOfJobHandle(jobH);
    if (!textH) {
        DisposeJobHandle(jobH);
        return false;
    }

    if (!attributes) {
        WriteDiagnostic("Vesko Spotlight plugin: attributes is nil!\n");
    } else {
        CFStringRef nameS = CFStringCreateWithPascalString(kCFAllocatorDefault, fs.name, kCFStringEncodingMacRoman);
        CFStringRef contentS = NewStringOfTextHandle(textH);
        CFStringRef displayS = nullptr;
        std::memset(buffer, 0, sizeof buffer);
        GetNameOfJob(jobH, buffer);
        if (buffer[0] != 0)
            displayS = CFStringCreateWithCString(kCFAllocatorDefault, buffer, kCFStringEncodingMacRoman);

        if (nameS) CFDictionaryAddValue(attributes, kMDItemFSName, nameS);
        if (displayS) CFDictionaryAddValue(attributes, kMDItemDisplayName, displayS);
        if (contentS) CFDictionaryAddValue(attributes, kMDItemTextContent, contentS);
        result = true;

        if (nameS) CFRelease(nameS);
        if (displayS) CFRelease(displayS);
        if (contentS) CFRelease(contentS);
    }

    DisposeHandle(textH);
    DisposeJobHandle(jobH);
    return result;
}
