// The shared library exports its procedures with C linkage under their own
// names, so that any language can call them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The library is loaded at run time instead of being linked, and each procedure is looked up by
// its plain string. A function compiled with C++ linkage would be stored under a mangled name, so
// the lookup would return null and the test would fail.
TEST(SharedLibrary, ExportsTimelineStringListAndRecordProcedures) {
    const std::string path = std::string(VESKO_BINARY_DIR) + "/lib/libvesko.so";
    // RTLD_NOW resolves every undefined function while loading, so an unmet reference shows up
    // here and not at some later call. RTLD_LOCAL keeps the library's symbols out of the lookups
    // of libraries loaded afterwards.
    void* so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Stops the test on a failed load. With glibc a null handle equals RTLD_DEFAULT, so the
    // lookups below would search the whole program instead of this library.
    ASSERT_NE(so, nullptr) << dlerror();
    for (const char* name :
         {"NewJobTimelineHandle", "DisposeJobTimelineHandle", "AdvanceToJobData", "GetJobHandleOfJobTimelineHandle",
          "AddJobHandleToJobTimelineHandle", "GetJobTimelineJobCount", "GetCountOfJobInState",
          "GetNameOfFirstJobInState", "AdvanceToStringNumber", "StringListCount", "SearchStringList",
          "SearchStringListHandle", "AddStringToListHandle", "NewStringListHandle", "GetIndexedStringOnListHandle",
          "AddURLToRawURLList", "FillVeskoMessageStruct", "FillVeskoReplyStruct"})
        EXPECT_NE(dlsym(so, name), nullptr) << name;
    // Reached even when names are missing, because EXPECT_NE records a failure and goes on. One
    // run therefore reports each absent name and still gives back the reference dlopen took.
    dlclose(so);
}

// A lookup through a handle also searches the libraries that this one depends on. A non-null
// result shows that a caller holding the handle can reach the name, not which library defines it.
TEST(SharedLibrary, ExportsFileListHelperAndHostServiceProcedures) {
    const std::string path = std::string(VESKO_BINARY_DIR) + "/lib/libvesko.so";
    void* so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    for (const char* name : {"NewFileListHandle",
                             "DisposeFileListHandle",
                             "GetFileForkSizes",
                             "FillCreateFileStructFromFSSpec",
                             "GetIconRefResource",
                             "IsADirectory",
                             "CreateSubdirectory",
                             "AccessExecutableType",
                             "GetVolumeFreeDiskSpace",
                             "GetHFSPlusVolumeFreeDiskSpace",
                             "PBGetCatInfoSync",
                             "PBHGetVInfoSync",
                             "PBXGetVolInfoSync",
                             "GetCurrentProcess",
                             "GetNextProcess",
                             "GetProcessInformation",
                             "RegisterIconRefFromResource",
                             "ReleaseIconRef",
                             "UnregisterIconRef",
                             "LSCopyItemInfoForRef",
                             "RelString",
                             "FSFlushFolder"})
        EXPECT_NE(dlsym(so, name), nullptr) << name;
    dlclose(so);
}

// dlsym finds variables as well as functions, so constants such as kCFPreferencesAnyHost can stand
// in the same list. What is checked is the symbol's address, not the value stored there.
TEST(SharedLibrary, ExportsLoginItemAndItsHostServiceProcedures) {
    const std::string path = std::string(VESKO_BINARY_DIR) + "/lib/libvesko.so";
    void* so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    for (const char* name : {"HaveOSStartMeOnBoot",
                             "PlaceFSSpecInLoginItemsPList",
                             "PlacePathInLoginItemsUsingCFPref",
                             "CFArrayContainsKeyValue",
                             "AdvancePastPListItem",
                             "CountPListDelimiters",
                             "MakeAliasFileOfFSSpec",
                             "FindFolder",
                             "CFPreferencesCopyValue",
                             "CFPreferencesSetValue",
                             "CFPreferencesSynchronize",
                             "kCFPreferencesCurrentUser",
                             "kCFPreferencesAnyHost",
                             "FSpCreateResFile",
                             "FSpOpenResFile",
                             "GetResource",
                             "Get1Resource",
                             "RemoveResource",
                             "AddResource",
                             "WriteResource",
                             "ReleaseResource",
                             "UpdateResFile",
                             "CloseResFile",
                             "ResError",
                             "NewAlias",
                             "ResolveAlias",
                             "FSpRename"})
        EXPECT_NE(dlsym(so, name), nullptr) << name;
    dlclose(so);
}

}  // namespace
