// Sidecar bytes from disk: parsing never reads outside them, and a sidecar
// that parses can be put in writing order with its fork and Finder
// information unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/AppleDouble.h"

namespace ad = vesko::files::appledouble;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ad::Layout layout;
    if (!ad::Parse(data, size, size, &layout)) return 0;
    for (const auto& e : layout.entries)
        if (e.offset > size || e.length > size - e.offset) std::abort();
    std::vector<UInt8> image(data, data + size);
    std::vector<UInt8> rebuilt = ad::Rebuild(image, layout);
    ad::Layout again;
    if (!ad::Parse(rebuilt.data(), rebuilt.size(), rebuilt.size(), &again)) std::abort();
    if (!again.ResourceForkIsLast()) std::abort();
    for (UInt32 id : {ad::kResourceForkID, ad::kFinderInfoID}) {
        int before = layout.IndexOf(id);
        int after = again.IndexOf(id);
        if (after < 0) std::abort();
        if (before < 0) continue;
        const auto& b = layout.entries[std::size_t(before)];
        const auto& a = again.entries[std::size_t(after)];
        std::size_t n = b.length < a.length ? b.length : a.length;
        if (id == ad::kResourceForkID && a.length != b.length) std::abort();
        if (std::memcmp(data + b.offset, rebuilt.data() + a.offset, n) != 0) std::abort();
    }
    return 0;
}
