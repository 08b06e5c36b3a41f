// The toolbox's pseudo-random number generator.
//
// Random gives a pseudo-random signed 16-bit value from -32767 to 32767
// (never -32768). The generator is the Lehmer "minimal standard" sequence
// seed = seed * 16807 mod (2^31 - 1); each draw advances it once and takes
// the low 16 bits of the new seed. The sequence starts from a fixed seed in
// every process, so a run is repeatable; tests choose their own start with
// vesko::toolbox::SetRandomSeed.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// The next value of the sequence, from -32767 to 32767.
VESKO_API SInt16 Random(void) noexcept;

}  // extern "C"

namespace vesko::toolbox {

// Restarts the sequence from `seed` (0 and multiples of 2^31 - 1, which
// would stick at 0, are replaced by 1).
VESKO_API void SetRandomSeed(UInt32 seed);
// The current seed, to save and restore around a test.
VESKO_API UInt32 GetRandomSeed();

}  // namespace vesko::toolbox
