// UUIDs: 16 bytes, made from text or bytes, compared by value; and the
// plug-in registry, which counts the instances of each factory.
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/Boundary.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFTestAids.h"

namespace vesko::cf {
namespace {

using Bytes = std::array<UInt8, 16>;

// Keeps UUIDs as 16-byte values, converts them to and from text and CFUUIDBytes, and counts
// plug-in instances by factory. UUIDs from the Create calls are counted objects that the caller
// releases, while constants are looked up by value in a map and shared. The registry is keyed by
// the bytes and not by the object, so two UUID objects with equal bytes reach the same count. Each
// added instance needs one matching removal for its factory's count to return to zero.
class UUID final : public Object {
public:
    UUID(const Bytes& bytes, bool constant) : Object(kTypeUUID, constant), bytes_(bytes) {}
    bool Equals(const Object& other) const override { return static_cast<const UUID&>(other).bytes_ == bytes_; }
    CFHashCode Hash() const override { return HashBytes(bytes_.data(), bytes_.size()); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

const UUID* UUIDOf(CFUUIDRef u) { return As<UUID>(u, kTypeUUID); }

// The plain copy works because CFUUIDBytes is exactly 16 single bytes, so byte0 lands in out[0].
Bytes FromCF(const CFUUIDBytes& b) {
    Bytes out;
    std::memcpy(out.data(), &b, out.size());
    return out;
}

// Returns -1 for anything else, since 0 is a digit's value; 'B' and 'b' both give 11.
int HexValue(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 8-4-4-4-12 hex digits.
bool ParseUUID(const std::u16string& text, Bytes& out) {
    // 32 digits and 4 dashes. The fixed length also keeps text[i + 1] in range: each group has an
    // even number of digits, so a pair never crosses a dash and the last one is at 34 and 35.
    if (text.size() != 36) return false;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != u'-') return false;
            ++i;
            continue;
        }
        int hi = HexValue(text[i]);
        int lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "8B" gives 8 << 4 | 11, which is 0x8B. On a later failure `out` stays partly filled, so
        // callers use it only after true.
        out[byte++] = UInt8(hi << 4 | lo);
        i += 2;
    }
    return byte == 16;
}

// Made on first use and never destroyed, so it can still be called while the process exits.
std::map<Bytes, CFIndex>& Registry() {
    static auto* registry = new std::map<Bytes, CFIndex>;
    return *registry;
}

}  // namespace
}  // namespace vesko::cf

using namespace vesko::cf;

extern "C" {

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr) noexcept try {
    const auto* s = As<String>(uuidStr, kTypeString);
    Bytes bytes;
    if (!s || !ParseUUID(s->text(), bytes)) return nullptr;
    return RefOf<CFUUIDRef>(new UUID(bytes, false));
}
VESKO_FAILS_WITH(nullptr)

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) noexcept try {
    return RefOf<CFUUIDRef>(new UUID(FromCF(bytes), false));
}
VESKO_FAILS_WITH(nullptr)

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15) noexcept try {
    // Never freed: constants stay valid through the process's exit.
    static auto* constants = new std::map<Bytes, const UUID*>;
    Bytes bytes = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                   byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
    auto it = constants->find(bytes);
    // Marked constant, so CFRelease leaves it alone and the map's pointer stays valid.
    if (it == constants->end()) it = constants->emplace(bytes, new UUID(bytes, true)).first;
    return RefOf<CFUUIDRef>(it->second);
}
VESKO_FAILS_WITH(nullptr)

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) noexcept try {
    // Zeroed first, so null or an object of another type gives 16 zero bytes.
    CFUUIDBytes out{};
    if (const UUID* u = UUIDOf(uuid)) std::memcpy(&out, u->bytes().data(), sizeof out);
    return out;
}
VESKO_FAILS_WITH(CFUUIDBytes{})

CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid) noexcept try {
    const UUID* u = UUIDOf(uuid);
    if (!u) return nullptr;
    const Bytes& b = u->bytes();
    // 32 digits, 4 dashes and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return CFStringCreateWithCString(alloc, text, kCFStringEncodingASCII);
}
VESKO_FAILS_WITH(nullptr)

void CFPlugInAddInstanceForFactory(CFUUIDRef factoryID) noexcept try {
    // A factory not seen before is entered with 0, so its first instance makes the count 1.
    if (const UUID* u = UUIDOf(factoryID)) ++Registry()[u->bytes()];
}
VESKO_FAILS_WITH()

void CFPlugInRemoveInstanceForFactory(CFUUIDRef factoryID) noexcept try {
    const UUID* u = UUIDOf(factoryID);
    if (!u) return;
    auto it = Registry().find(u->bytes());
    // A removal without a matching instance is ignored, which keeps the count from going negative.
    if (it == Registry().end()) return;
    // The entry goes with its last instance, so the map holds only factories that have some.
    if (--it->second <= 0) Registry().erase(it);
}
VESKO_FAILS_WITH()

CFIndex VeskoCFPlugInInstanceCount(CFUUIDRef factoryID) noexcept try {
    const UUID* u = UUIDOf(factoryID);
    if (!u) return 0;
    // Uses find and not the index operator, so that asking adds no entry.
    auto it = Registry().find(u->bytes());
    return it == Registry().end() ? 0 : it->second;
}
VESKO_FAILS_WITH(0)

}  // extern "C"
