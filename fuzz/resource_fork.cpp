// Reads arbitrary bytes as a resource fork image: every string list entry of
// every 'STR#' the map names must lie inside the image.
#include <cstdint>
#include <cstdlib>

#include "platform/resources/Resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (SInt16 id : {SInt16(2049), SInt16(128), SInt16(-1)}) {
        size_t offset = 0, length = 0;
        bool damaged = false;
        if (!vesko::resources::FindResourceData(data, size, kStringListResType, id, &offset, &length, &damaged))
            continue;
        if (offset > size || length > size - offset) std::abort();
        for (int index = 0; index < 300; ++index) {
            Str255 entry;
            vesko::resources::StringListEntry(data + offset, length, index, entry);
        }
    }
    return 0;
}
