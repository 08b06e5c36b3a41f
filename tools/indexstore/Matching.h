// Text comparisons of the query language: folding case and diacritics the
// way the word index does, and matching a value against a pattern in which
// `*` stands for any run of characters.
#pragma once

#include <string>
#include <string_view>

namespace vesko::indexstore {

// How a comparison treats the two texts.
struct MatchFlags {
    bool caseInsensitive = false;       // c: "Render" matches "render"
    bool diacriticInsensitive = false;  // d: "etudes" matches "études"
    bool words = false;                 // w: the pattern matches whole words (or runs of words) of the value
    bool operator==(const MatchFlags&) const = default;
};

// The flags as their letters ("cd"), and back; false for a letter that is
// no flag.
std::string FlagLetters(const MatchFlags& flags);
bool ParseFlagLetters(std::string_view letters, MatchFlags& flags);

// `text` (UTF-8) with letters lowered and/or diacritics taken off (Latin
// letters with accents become their base letter; combining marks go).
// Bytes that are not strict UTF-8 (an overlong form, a surrogate, a
// sequence cut short) are kept as they are: each stands for itself, a
// value of its own that only the same byte equals (U+DC80 to U+DCFF), and
// is neither lowered nor stripped.
std::u32string Fold(std::string_view text, bool lowerCase, bool removeDiacritics);

// Whether `value` matches `pattern`. In `pattern`, `*` stands for any run
// of characters and a backslash takes the next character literally.
bool MatchesPattern(std::string_view value, std::string_view pattern, const MatchFlags& flags);

// Whether `text` holds a character of a word: a letter or digit (a byte
// that is not UTF-8 counts as one), as the word index splits text.
bool HoldsWordCharacter(std::string_view text);

// Whether the pattern matches one value only, byte for byte: no modifier,
// no `*` and no `\` in it.
bool IsLiteralPattern(std::string_view pattern, const MatchFlags& flags);

// A pattern that matches `literal` exactly (its `*` and `\` escaped).
std::string EscapePattern(std::string_view literal);

}  // namespace vesko::indexstore
