// String and handle primitives. See StringPrimitives.h.
#include "library/util/StringPrimitives.h"

#include "platform/memory/Memory.h"

extern "C" {

// Both lengths are read before anything is written, so appending in place (outS the same as inS1)
// works. Only the second string is cut: lengths 200 and 100 give len2 = 55 and a result of 255.
void ConCat(unsigned char* inS1, unsigned char* inS2, unsigned char* outS) noexcept {
    unsigned len1 = inS1[0];
    unsigned len2 = inS2[0];
    if (len1 + len2 > 255) len2 = 255 - len1;
    if (outS != inS1) std::memmove(outS, inS1, len1 + 1);
    std::memmove(outS + 1 + len1, inS2 + 1, len2);
    outS[0] = static_cast<unsigned char>(len1 + len2);
}

char* ptocstr(StringPtr in, char* out) noexcept {
    unsigned len = in[0];
    std::memmove(out, in + 1, len);
    out[len] = 0;
    return out;
}

// out[0] serves as both the running count and the index of the last byte written, so the result is
// a valid length-prefixed string after each step.
void ctopstr(char* in, StringPtr out) noexcept {
    out[0] = 0;
    for (const char* p = in; *p != 0 && out[0] < 255; ++p) {
        ++out[0];
        out[out[0]] = static_cast<unsigned char>(*p);
    }
}

Handle NewZeroedHandle(SInt32 size) noexcept {
    Handle h = NewHandle(size);
    if (h == nullptr) return nullptr;
    // Every byte, the last size % 4 too.
    std::memset(*h, 0, size_t(size));
    return h;
}

SInt32* memxorlong(SInt32* out, SInt32* in, SInt32 length) noexcept {
    for (SInt32 i = length; i-- > 0;) out[i] ^= in[i];
    return out;
}

// XOR does not depend on order, so the words are taken from the last down. With byteLength 10 the
// words at offsets 4 and 0 count and the last 2 bytes are ignored. LoadBE gives the same sum on
// any host and needs no alignment.
SInt32 checksumlong(void* in, SInt32 byteLength) noexcept {
    if (byteLength < 4) return 0;
    const auto* bytes = static_cast<const unsigned char*>(in);
    UInt32 sum = 0;
    for (SInt32 i = byteLength / 4; i-- > 0;) sum ^= LoadBE<UInt32>(bytes + 4 * i);
    return static_cast<SInt32>(sum);
}

// Adds neighbouring fields in parallel, doubling their width each time: 7 (0111) becomes the pairs
// 1 and 2, then 3. The unsigned copy makes the shifts bring in zeros, so -1 gives 32.
SInt32 GetBitCount(SInt32 n) noexcept {
    UInt32 v = static_cast<UInt32>(n);
    v = (v & 0x55555555u) + ((v & 0xAAAAAAAAu) >> 1);
    v = (v & 0x33333333u) + ((v & 0xCCCCCCCCu) >> 2);
    v = (v & 0x0F0F0F0Fu) + ((v & 0xF0F0F0F0u) >> 4);
    v = (v & 0x00FF00FFu) + ((v & 0xFF00FF00u) >> 8);
    v = (v & 0x0000FFFFu) + ((v & 0xFFFF0000u) >> 16);
    return static_cast<SInt32>(v);
}

}  // extern "C"
