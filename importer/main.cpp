// The importer plug-in object: the factory that the metadata server calls,
// the instance record with its reference count, and the one interface table
// that every instance points at.
//
// Life of an instance: the factory makes it with one reference (the
// server's); each successful query adds one; the last Release frees it and
// tells the plug-in registry, so that the server can unload the bundle once
// no instance is left.
#include <cstdlib>

#include "importer/Importer.h"

static MDImporterInterfaceStruct testInterfaceFtbl = {
    nullptr,
    MetadataImporterQueryInterface,
    MetadataImporterPluginAddRef,
    MetadataImporterPluginRelease,
    GetMetadataForFile,
};

extern "C" {

MetadataImporterPluginType* AllocMetadataImporterPluginType(CFUUIDRef inFactoryID) noexcept {
    auto* instance = static_cast<MetadataImporterPluginType*>(std::calloc(1, sizeof(MetadataImporterPluginType)));
    if (!instance) return nullptr;
    instance->conduitInterface = &testInterfaceFtbl;
    instance->factoryID = static_cast<CFUUIDRef>(CFRetain(inFactoryID));
    CFPlugInAddInstanceForFactory(inFactoryID);
    instance->refCount = 1;
    return instance;
}

void DeallocMetadataImporterPluginType(MetadataImporterPluginType* thisInstance) noexcept {
    if (!thisInstance) return;
    CFUUIDRef factoryID = thisInstance->factoryID;
    std::free(thisInstance);
    if (factoryID) {
        CFPlugInRemoveInstanceForFactory(factoryID);
        CFRelease(factoryID);
    }
}

HRESULT MetadataImporterQueryInterface(void* thisInstance, REFIID iid, LPVOID* ppv) noexcept {
    if (!ppv) return E_NOINTERFACE;
    *ppv = nullptr;
    if (!thisInstance) return E_NOINTERFACE;
    CFUUIDRef interfaceID = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, iid);
    if (CFEqual(interfaceID, kMDImporterInterfaceID) || CFEqual(interfaceID, IUnknownUUID)) {
        auto* instance = static_cast<MetadataImporterPluginType*>(thisInstance);
        instance->conduitInterface->AddRef(thisInstance);
        *ppv = thisInstance;
        CFRelease(interfaceID);
        return S_OK;
    }
    CFRelease(interfaceID);
    return E_NOINTERFACE;
}

ULONG MetadataImporterPluginAddRef(void* thisInstance) noexcept {
    auto* instance = static_cast<MetadataImporterPluginType*>(thisInstance);
    if (!instance) return 0;
    instance->refCount += 1;
    return instance->refCount;
}

ULONG MetadataImporterPluginRelease(void* thisInstance) noexcept {
    auto* instance = static_cast<MetadataImporterPluginType*>(thisInstance);
    if (!instance) return 0;
    instance->refCount -= 1;
    if (instance->refCount == 0) {
        DeallocMetadataImporterPluginType(instance);
        return 0;
    }
    return instance->refCount;
}

void* MetadataImporterPluginFactory(CFAllocatorRef, CFUUIDRef typeID) noexcept {
    if (!CFEqual(typeID, kMDImporterTypeID)) return nullptr;
    CFUUIDRef uuid = CFUUIDCreateFromString(kCFAllocatorDefault, CFSTR(kVeskoImporterFactoryUUID));
    if (!uuid) return nullptr;
    MetadataImporterPluginType* result = AllocMetadataImporterPluginType(uuid);
    CFRelease(uuid);
    return result;
}

}  // extern "C"
