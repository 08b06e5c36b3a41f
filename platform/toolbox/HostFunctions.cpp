// Optional host services by name. See HostFunctions.h.
#include "platform/toolbox/HostFunctions.h"

#include <cstring>
#include <set>
#include <string>

#include "platform/toolbox/LaunchServices.h"

namespace vesko::toolbox {

namespace {

// Maps service names to function addresses through a fixed table, with a set of hidden names
// consulted first. Hiding leaves the table untouched, so showing a name again restores the same
// function.
struct Known {
    const char* name;
    void* function;
};

const Known kKnown[] = {
    {"LSCopyItemInfoForRef", reinterpret_cast<void*>(&LSCopyItemInfoForRef)},
};

std::set<std::string>& Hidden() {
    static auto* hidden = new std::set<std::string>();  // never destroyed
    return *hidden;
}

}  // namespace

void* LookUpHostFunction(const char* name) {
    // The null test must come first, since the set lookup builds a std::string from name.
    if (name == nullptr || Hidden().count(name) != 0) return nullptr;
    for (const auto& k : kKnown)
        if (std::strcmp(k.name, name) == 0) return k.function;
    return nullptr;
}

void HideHostFunction(const char* name, bool hidden) {
    // Names outside the table are accepted too; hiding them changes no result.
    if (name == nullptr) return;
    if (hidden)
        Hidden().insert(name);
    else
        Hidden().erase(name);
}

}  // namespace vesko::toolbox
