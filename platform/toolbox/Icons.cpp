// Icon Services registry. See Icons.h.
#include "platform/Boundary.h"
#include "platform/toolbox/Icons.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/resources/ForkResources.h"

// Keeps a process-wide list that owns each icon, while callers hold plain pointers into it.
// Registering reads the icon bytes, finds or creates the entry for the pair and adds a hold.
// Releasing and unregistering each remove one reason to keep the entry, then let FreeIfUnused
// decide whether it goes.
struct OpaqueIconRef {
    OSType creator;
    OSType type;
    FSSpec file;
    SInt16 resourceID;
    long holders;
    bool registered;
    std::vector<UInt8> family;
};

namespace {

std::vector<std::unique_ptr<OpaqueIconRef>>& Icons() {
    static auto* icons = new std::vector<std::unique_ptr<OpaqueIconRef>>();  // never destroyed
    return *icons;
}

void FreeIfUnused(OpaqueIconRef* icon) {
    if (icon->registered || icon->holders > 0) return;
    auto& all = Icons();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& p) { return p.get() == icon; }), all.end());
}

OpaqueIconRef* Registered(OSType creator, OSType type) {
    for (auto& p : Icons())
        if (p->registered && p->creator == creator && p->type == type) return p.get();
    return nullptr;
}

}  // namespace

extern "C" {

OSErr RegisterIconRefFromResource(OSType creator, OSType iconType, const FSSpec* resourceFile, SInt16 resourceID,
                                  IconRef* theIconRef) noexcept try {
    // Cleared before the argument check, so a null resourceFile also leaves the caller with a null
    // IconRef.
    if (theIconRef != nullptr) *theIconRef = nullptr;
    if (resourceFile == nullptr || theIconRef == nullptr) return paramErr;
    std::vector<UInt8> family;
    OpaqueIconRef* icon = nullptr;
    try {
        // The read comes before any change to the registry, so a failure leaves an earlier
        // registration and its bytes intact.
        OSErr e = vesko::resources::ReadResourceFromFork(resourceFile, kIconFamilyType, resourceID, &family);
        if (e != noErr) return e;
        // An icon that was unregistered but is still held is not found here, so its pair gets a
        // new IconRef.
        icon = Registered(creator, iconType);
        if (icon == nullptr) {
            auto fresh = std::make_unique<OpaqueIconRef>();
            fresh->creator = creator;
            fresh->type = iconType;
            fresh->holders = 0;
            fresh->registered = true;
            // The vector stores pointers, so its growth does not move the icons and IconRefs
            // already given out stay valid.
            Icons().push_back(std::move(fresh));
            icon = Icons().back().get();
        }
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    icon->file = *resourceFile;
    icon->resourceID = resourceID;
    icon->family = std::move(family);
    ++icon->holders;
    *theIconRef = icon;
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr ReleaseIconRef(IconRef theIconRef) noexcept try {
    for (auto& p : Icons()) {
        // The argument is compared with the owned pointers before it is used, so a null or unknown
        // IconRef is not dereferenced.
        if (p.get() == theIconRef && p->holders > 0) {
            --p->holders;
            // This may erase the element being visited, which invalidates the loop's iterator; the
            // return must follow at once.
            FreeIfUnused(theIconRef);
            return noErr;
        }
    }
    return paramErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr UnregisterIconRef(OSType creator, OSType iconType) noexcept try {
    OpaqueIconRef* icon = Registered(creator, iconType);
    if (icon == nullptr) return noSuchIconErr;
    // The flag must be cleared first, because FreeIfUnused keeps registered icons. With holds
    // left, the icon lives until the last release.
    icon->registered = false;
    FreeIfUnused(icon);
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"

namespace vesko::toolbox {

std::vector<RegisteredIcon> RegisteredIcons() {
    std::vector<RegisteredIcon> out;
    for (auto& p : Icons())
        if (p->registered) out.push_back({p->creator, p->type, p->file, p->resourceID, p->holders, p->family.size()});
    return out;
}

long LiveIconRefs() { return long(Icons().size()); }

}  // namespace vesko::toolbox
