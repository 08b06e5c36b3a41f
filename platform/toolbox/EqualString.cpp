// Mac Roman comparison ignoring case and diacritical marks. See EqualString.h.
#include "platform/toolbox/EqualString.h"

#include <array>

#include "platform/Boundary.h"

namespace {

using Table = std::array<unsigned char, 256>;

// Each accented letter of Mac Roman mapped to its base letter, in the same
// case; every other byte maps to itself.
constexpr Table MakeStripTable() {
    Table t{};
    // Starting from the identity means only the bytes listed in pairs change; digits, punctuation
    // and symbols keep their own value.
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    struct Pair {
        unsigned char from;
        char to;
    };
    constexpr Pair pairs[] = {
        {0x80, 'A'}, {0x81, 'A'}, {0x82, 'C'}, {0x83, 'E'}, {0x84, 'N'}, {0x85, 'O'}, {0x86, 'U'}, {0x87, 'a'},
        {0x88, 'a'}, {0x89, 'a'}, {0x8A, 'a'}, {0x8B, 'a'}, {0x8C, 'a'}, {0x8D, 'c'}, {0x8E, 'e'}, {0x8F, 'e'},
        {0x90, 'e'}, {0x91, 'e'}, {0x92, 'i'}, {0x93, 'i'}, {0x94, 'i'}, {0x95, 'i'}, {0x96, 'n'}, {0x97, 'o'},
        {0x98, 'o'}, {0x99, 'o'}, {0x9A, 'o'}, {0x9B, 'o'}, {0x9C, 'u'}, {0x9D, 'u'}, {0x9E, 'u'}, {0x9F, 'u'},
        {0xAF, 'O'}, {0xBF, 'o'}, {0xCB, 'A'}, {0xCC, 'A'}, {0xCD, 'O'}, {0xD8, 'y'}, {0xD9, 'Y'}, {0xE5, 'A'},
        {0xE6, 'E'}, {0xE7, 'A'}, {0xE8, 'E'}, {0xE9, 'E'}, {0xEA, 'I'}, {0xEB, 'I'}, {0xEC, 'I'}, {0xED, 'I'},
        {0xEE, 'O'}, {0xEF, 'O'}, {0xF1, 'O'}, {0xF2, 'U'}, {0xF3, 'U'}, {0xF4, 'U'}, {0xF5, 'i'},
    };
    // The result keeps the letter's case, so 0x8E (é) becomes 'e' and 0x83 (É) becomes 'E'.
    // Folding case is left to the other table.
    for (const Pair& p : pairs) t[p.from] = static_cast<unsigned char>(p.to);
    return t;
}

// Each lower-case letter mapped to its upper-case form where Mac Roman has
// one (accents kept); every other byte maps to itself.
constexpr Table MakeUpperTable() {
    Table t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    // Plain a to z go by arithmetic because they are contiguous in ASCII; the accented letters are
    // scattered and need the list below.
    for (unsigned c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 'a' + 'A');
    struct Pair {
        unsigned char from, to;
    };
    constexpr Pair pairs[] = {
        {0x87, 0xE7}, {0x88, 0xCB}, {0x89, 0xE5}, {0x8A, 0x80}, {0x8B, 0xCC}, {0x8C, 0x81}, {0x8D, 0x82}, {0x8E, 0x83},
        {0x8F, 0xE9}, {0x90, 0xE6}, {0x91, 0xE8}, {0x92, 0xEA}, {0x93, 0xED}, {0x94, 0xEB}, {0x95, 0xEC}, {0x96, 0x84},
        {0x97, 0xEE}, {0x98, 0xF1}, {0x99, 0xEF}, {0x9A, 0x85}, {0x9B, 0xCD}, {0x9C, 0xF2}, {0x9D, 0xF4}, {0x9E, 0xF3},
        {0x9F, 0x86}, {0xBE, 0xAE}, {0xBF, 0xAF}, {0xCF, 0xCE}, {0xD8, 0xD9},
    };
    // Accents survive here: 0x8E (é) becomes 0x83 (É), not 'E'.
    for (const Pair& p : pairs) t[p.from] = p.to;
    return t;
}

// Both tables are built at compile time and have 256 entries, so an unsigned char can index them
// without a range check.
constexpr Table kStrip = MakeStripTable();
constexpr Table kUpper = MakeUpperTable();

// Stripping must come before upper-casing. The dotless i (0xF5) has no entry in kUpper, but it
// strips to 'i', which then becomes 'I'; in the other order it would end as 'i' and differ from
// the key of a plain i. With both flags false, é (0x8E) goes to 'e' and then 'E'.
unsigned char Key(unsigned char c, bool caseSensitive, bool diacSensitive) {
    if (!diacSensitive) c = kStrip[c];
    if (!caseSensitive) c = kUpper[c];
    return c;
}

}  // namespace

extern "C" {

Boolean EqualString(ConstStr255Param str1, ConstStr255Param str2, Boolean caseSensitive, Boolean diacSensitive) noexcept
    try {
    if (str1 == nullptr || str2 == nullptr) return str1 == str2;
    // Keys map one byte to one byte, so strings of different length cannot match. Equal lengths
    // also let the loop use str1's length for both.
    if (str1[0] != str2[0]) return false;
    // Byte 0 is the length, so characters start at 1. The counter is wider than a byte and can
    // pass 255, which ends the loop for a full-length string.
    for (unsigned i = 1; i <= str1[0]; ++i) {
        if (Key(str1[i], caseSensitive, diacSensitive) != Key(str2[i], caseSensitive, diacSensitive)) return false;
    }
    return true;
}
VESKO_FAILS_WITH(false)

SInt16 RelString(ConstStr255Param str1, ConstStr255Param str2, Boolean caseSensitive, Boolean diacSensitive) noexcept
    try {
    if (str1 == nullptr || str2 == nullptr) return str1 == str2 ? 0 : (str1 == nullptr ? -1 : 1);
    // Only the common part is compared here: "ab" and "abc" agree on two characters, and the
    // length test at the end then gives -1.
    unsigned n = str1[0] < str2[0] ? str1[0] : str2[0];
    for (unsigned i = 1; i <= n; ++i) {
        unsigned char a = Key(str1[i], caseSensitive, diacSensitive);
        unsigned char b = Key(str2[i], caseSensitive, diacSensitive);
        // The order is that of the key bytes, not of a language, so the flags can change it.
        // Against '_' (0x5F), 'a' sorts first when case is ignored (key 0x41) and last when it
        // counts (0x61).
        if (a != b) return a < b ? -1 : 1;
    }
    if (str1[0] == str2[0]) return 0;
    return str1[0] < str2[0] ? -1 : 1;
}
VESKO_FAILS_WITH(0)

}  // extern "C"
