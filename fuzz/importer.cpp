// Arbitrary bytes as a job document handed to the import entry, as the
// metadata server hands over any file claimed as one. The import may give
// true or false, but it must not crash, read or write outside a block, change
// the document, keep an open-file slot, or leave a handle or CF object behind.
// The document lives in the in-memory file system behind the file layer's
// seam, so no input costs disk I/O.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "importer/Importer.h"
#include "library/VeskoResources.h"
#include "platform/memory/Memory.h"
#include "platform/cf/CFTestAids.h"
#include "platform/files/HostIOTestAids.h"
#include "platform/files/MemoryFS.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

namespace memfs = vesko::files::memfs;

struct Target {
    std::string path;
    CFStringRef pathS = nullptr;
};

Target& TheTarget() {
    static Target target = [] {
        vesko::files::host::UseSyscalls(&memfs::Table());
        if (!memfs::MakeFolders("/fuzz")) std::abort();
        Target t;
        t.path = "/fuzz/document.job";
        t.pathS = CFStringCreateWithCString(kCFAllocatorDefault, t.path.c_str(), kCFStringEncodingUTF8);
        if (!t.pathS) std::abort();
        return t;
    }();
    return target;
}

std::string ReadBack(const std::string& path) {
    std::string bytes;
    if (!memfs::ReadFile(path, &bytes)) std::abort();
    return bytes;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The entry's diagnostic line on every call would drown the fuzzer's own.
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        close(devnull);
    }
    TheTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Target& t = TheTarget();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!memfs::WriteFile(t.path, bytes.data(), bytes.size())) std::abort();
    long handles = vesko::mem::LiveHandles();
    long objects = vesko::cf::LiveObjects();

    CFMutableDictionaryRef attributes = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    Boolean ok = GetMetadataForFile(nullptr, attributes, nullptr, t.pathS);
    CFIndex count = CFDictionaryGetCount(attributes);
    Check(ok ? count >= 2 : count == 0);
    if (ok) {
        // Every value is a string that reads back as UTF-8.
        Check(CFGetTypeID(CFDictionaryGetValue(attributes, kMDItemFSName)) == CFStringGetTypeID());
        Check(CFGetTypeID(CFDictionaryGetValue(attributes, kMDItemTextContent)) == CFStringGetTypeID());
        (void)vesko::cf::ToUtf8(static_cast<CFStringRef>(CFDictionaryGetValue(attributes, kMDItemTextContent)));
    }
    CFRelease(attributes);

    // Without a dictionary the entry still reads the job and frees it.
    Check(!GetMetadataForFile(nullptr, nullptr, nullptr, t.pathS));

    Check(GetAvailableVeskoResourceFileRef() == 1);
    Check(vesko::mem::LiveHandles() == handles);
    Check(vesko::cf::LiveObjects() == objects);
    Check(ReadBack(t.path) == bytes);
    return 0;
}
