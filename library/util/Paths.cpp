// Paths and file references: the import entry turns the path it is given
// into an FSSpec; the login-item registration turns the application's
// FSSpec into the path that the login window stores.
#include "library/util/Paths.h"

extern "C" {

OSErr PathToFSSpec(const char* inPath, FSSpec* outFS) noexcept {
    if (!inPath || !outFS) return paramErr;
    return FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(inPath), outFS);
}

OSErr FSSpecToPath(const FSSpec* inFS, char* path) noexcept {
    if (!inFS || !path) return paramErr;
    FSRef ref;
    OSErr err = FSpMakeFSRef(inFS, &ref);
    if (err != noErr) return err;
    OSStatus status = FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), 256);
    if (status != noErr) return OSErr(status);
    if (path[0] == 0) return bdNamErr;
    return noErr;
}

}  // extern "C"
