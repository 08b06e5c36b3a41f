// Basic host types, result codes and the big-endian field types that every
// stored record is built from.
//
// The host this system was written for is a 32-bit big-endian machine. Here
// its integer types keep their widths (`long` of the records is SInt32, never
// the 64-bit C++ long), and every stored record is a packed struct of BE<T>
// fields whose in-memory bytes are exactly the stored bytes, so a record read
// from disk is used in place and every record copy is a byte copy.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#define VESKO_API __attribute__((visibility("default")))

using SInt8 = int8_t;
using UInt8 = uint8_t;
using SInt16 = int16_t;
using UInt16 = uint16_t;
using SInt32 = int32_t;
using UInt32 = uint32_t;
using SInt64 = int64_t;
using UInt64 = uint64_t;

using Boolean = uint8_t;
using OSErr = int16_t;
using OSStatus = int32_t;
using Size = int32_t;
using OSType = uint32_t;
using ResType = uint32_t;
using ScriptCode = int16_t;
using LongDateTime = int64_t;
using Ptr = char*;
using Handle = char**;
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;
using Str255 = unsigned char[256];
using Str63 = unsigned char[64];
using Str31 = unsigned char[32];
using ConstStr255Param = const unsigned char*;
using ConstStr63Param = const unsigned char*;

// Four-character codes: the first character in the most significant byte.
constexpr OSType FourCC(const char (&s)[5]) {
    return (OSType(uint8_t(s[0])) << 24) | (OSType(uint8_t(s[1])) << 16) | (OSType(uint8_t(s[2])) << 8) |
           OSType(uint8_t(s[3]));
}

// Host result codes used by the platform layer and passed on by the library.
enum : OSErr {
    noErr = 0,
    dskFulErr = -34,
    nsvErr = -35,
    ioErr = -36,
    bdNamErr = -37,
    fnOpnErr = -38,
    eofErr = -39,
    posErr = -40,
    mFulErr = -41,
    tmfoErr = -42,
    fnfErr = -43,
    wPrErr = -44,
    fLckdErr = -45,
    vLckdErr = -46,
    fBsyErr = -47,
    dupFNErr = -48,
    opWrErr = -49,
    paramErr = -50,
    rfNumErr = -51,
    permErr = -54,
    wrPermErr = -61,
    dirNFErr = -120,
    diffVolErr = -1303,
    memFullErr = -108,
    nilHandleErr = -109,
    memWZErr = -111,
    memSCErr = -116,
    memLockedErr = -117,
    resNotFound = -192,
    mapReadErr = -199,
    afpAccessDenied = -5000,
    errFSNotAFolder = -1407,
    unimpErr = -4,
};

// Big-endian storage of an arithmetic value: sizeof(BE<T>) == sizeof(T),
// alignment 1, conversions on access. Floats are IEEE 754 singles.
template <typename T>
class BE {
    static_assert(std::is_arithmetic_v<T>);
    using U = std::conditional_t<
        sizeof(T) == 1, uint8_t,
        std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    std::array<uint8_t, sizeof(T)> b_{};

public:
    constexpr BE() = default;
    constexpr BE(T v) { set(v); }  // NOLINT(google-explicit-constructor)

    constexpr T get() const {
        U u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u = U((u << 8) | b_[i]);
        return std::bit_cast<T>(u);
    }
    constexpr void set(T v) {
        U u = std::bit_cast<U>(v);
        for (size_t i = sizeof(T); i-- > 0;) {
            b_[i] = uint8_t(u & 0xFF);
            if constexpr (sizeof(T) > 1) u = U(u >> 8);
        }
    }
    constexpr operator T() const { return get(); }  // NOLINT(google-explicit-constructor)
    constexpr BE& operator=(T v) {
        set(v);
        return *this;
    }
    constexpr const uint8_t* bytes() const { return b_.data(); }
};

static_assert(sizeof(BE<int32_t>) == 4 && alignof(BE<int32_t>) == 1);
static_assert(sizeof(BE<int16_t>) == 2 && alignof(BE<int16_t>) == 1);
static_assert(sizeof(BE<uint64_t>) == 8 && alignof(BE<uint64_t>) == 1);
static_assert(sizeof(BE<float>) == 4);

// Reads and writes a big-endian value at any address (no alignment needed).
template <typename T>
inline T LoadBE(const void* p) {
    BE<T> v;
    std::memcpy(&v, p, sizeof v);
    return v.get();
}
template <typename T>
inline void StoreBE(void* p, T value) {
    BE<T> v(value);
    std::memcpy(p, &v, sizeof v);
}
