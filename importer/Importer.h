// The importer plug-in: its factory, its instance record and the import
// entry that the importer interface's table points at.
//
// The bundle exports MetadataImporterPluginFactory under that name; its
// property list registers it under kVeskoImporterFactoryUUID for the
// importer type kMDImporterTypeID.
#pragma once

#include "platform/cf/MDImporter.h"

// The importer's own factory UUID. The build reads it from this line into
// the bundle's property list.
#define kVeskoImporterFactoryUUID "5B86BCAF-ACD2-49D9-910F-82F288FE74AC"

extern "C" {

// One instance, from the general heap. `conduitInterface` comes first, so a
// pointer to the instance is also an interface pointer.
struct MetadataImporterPluginType {
    MDImporterInterfaceStruct* conduitInterface;
    CFUUIDRef factoryID;  // retained by the instance
    UInt32 refCount;
};

// A new instance with one reference when `typeID` is kMDImporterTypeID;
// null for any other type or when no instance record can be allocated.
VESKO_API void* MetadataImporterPluginFactory(CFAllocatorRef allocator, CFUUIDRef typeID) noexcept;

// A new instance for `inFactoryID` (retained, and announced to the plug-in
// registry) with one reference; null when memory is short.
VESKO_API MetadataImporterPluginType* AllocMetadataImporterPluginType(CFUUIDRef inFactoryID) noexcept;
// Frees the instance, tells the registry that it is gone and releases its
// factory UUID. Null is ignored.
VESKO_API void DeallocMetadataImporterPluginType(MetadataImporterPluginType* thisInstance) noexcept;

// kMDImporterInterfaceID and IUnknownUUID give the instance itself, with
// one more reference, and S_OK; anything else gives a null interface,
// E_NOINTERFACE and no change.
VESKO_API HRESULT MetadataImporterQueryInterface(void* thisInstance, REFIID iid, LPVOID* ppv) noexcept;
// The new reference count. The last Release frees the instance and gives 0.
VESKO_API ULONG MetadataImporterPluginAddRef(void* thisInstance) noexcept;
VESKO_API ULONG MetadataImporterPluginRelease(void* thisInstance) noexcept;

// The import entry. Prints "Vesko Spotlight plugin being called" on every
// call when VESKO_IMPORTER_DEBUG is set (and not "0"); reads the job document at `pathToFile` and adds kMDItemFSName,
// kMDItemDisplayName (when the job has a name) and kMDItemTextContent to
// `attributes`, leaving values already there alone. True when the
// attributes were filled; false for a missing or unreadable document, a
// path of 1024 bytes or more, or null attributes (which also prints, in the same case,
// "Vesko Spotlight plugin: attributes is nil!"). `thisInterface` and
// `contentTypeUTI` are not used. The document is never changed.
VESKO_API Boolean GetMetadataForFile(void* thisInterface, CFMutableDictionaryRef attributes, CFStringRef contentTypeUTI,
                                     CFStringRef pathToFile) noexcept;

}  // extern "C"
