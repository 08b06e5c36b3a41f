// The name of the host that stores a document in the index, kept with its
// row: $VESKO_INDEX_HOST when set (machines that share an index and a name,
// or a test), else the system's host name.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vesko::indexstore {

inline std::string IndexingHost() {
    if (const char* h = std::getenv("VESKO_INDEX_HOST"); h && *h) return h;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

}  // namespace vesko::indexstore
