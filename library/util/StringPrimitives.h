// String and handle primitives: length-prefixed and zero-terminated text,
// zeroed handles, word XOR, a word checksum and a bit count.
//
// The string operations do not test their pointers; callers pass valid
// buffers. A length-prefixed string is a length byte and up to 255 bytes.
#pragma once

#include "platform/MacTypes.h"

extern "C" {

// outS receives inS1 followed by inS2. outS may be inS1 (appending); inS2
// never shares memory with outS. A join longer than 255 bytes is cut to 255.
VESKO_API void ConCat(unsigned char* inS1, unsigned char* inS2, unsigned char* outS) noexcept;
// out receives the text of `in` and a zero byte (room for in[0] + 1 bytes).
VESKO_API char* ptocstr(StringPtr in, char* out) noexcept;
// out receives at most 255 bytes of `in` as a length-prefixed string.
VESKO_API void ctopstr(char* in, StringPtr out) noexcept;
// A new handle of `size` bytes whose first size / 4 words are zero (the last
// 1 to 3 bytes of a size that is not a multiple of 4 are not written); null
// when memory is short.
VESKO_API Handle NewZeroedHandle(SInt32 size) noexcept;
// out[i] ^= in[i] for `length` words; nothing for length <= 0. Gives out.
VESKO_API SInt32* memxorlong(SInt32* out, SInt32* in, SInt32 length) noexcept;
// XOR of the block's whole big-endian words; 0 for byteLength < 4.
VESKO_API SInt32 checksumlong(void* in, SInt32 byteLength) noexcept;
// Number of 1 bits of n, 0 to 32.
VESKO_API SInt32 GetBitCount(SInt32 n) noexcept;

}  // extern "C"
