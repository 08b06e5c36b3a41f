// Lehmer minimal-standard generator behind Random. See Random.h.
#include "platform/toolbox/Random.h"

#include "platform/Boundary.h"

namespace {

constexpr UInt32 kModulus = 0x7FFFFFFFu;  // 2^31 - 1, a prime
constexpr UInt32 kMultiplier = 16807u;    // 7^5, a primitive root of the modulus

UInt32 gSeed = 1;

UInt32 Normalised(UInt32 seed) {
    seed %= kModulus;
    return seed == 0 ? 1 : seed;
}

}  // namespace

extern "C" SInt16 Random(void) noexcept try {
    gSeed = UInt32((UInt64(gSeed) * kMultiplier) % kModulus);
    auto value = SInt16(UInt16(gSeed & 0xFFFFu));
    // -32768 has no positive counterpart; it reads as 0, as the host gives.
    return value == -32768 ? SInt16(0) : value;
}
VESKO_FAILS_WITH(0)

namespace vesko::toolbox {

void SetRandomSeed(UInt32 seed) { gSeed = Normalised(seed); }

UInt32 GetRandomSeed() { return gSeed; }

}  // namespace vesko::toolbox
