// Folding case and diacritics, and matching values against patterns with
// `*`, for the query language's comparisons. See Matching.h.
#include "tools/indexstore/Matching.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "tools/common/Utf8.h"

namespace vesko::indexstore {
namespace {

// Base letters of U+00C0 to U+017F, '.' where the letter has none.
constexpr std::string_view kLatinBase =
    "AAAAAA.CEEEEIIII"
    ".NOOOOO.OUUUUY.."
    "aaaaaa.ceeeeiiii"
    ".nooooo.ouuuuy.y"
    "AaAaAaCcCcCcCcDd"
    "DdEeEeEeEeEeGgGg"
    "GgGgHhHhIiIiIiIi"
    "Ii..JjKk.LlLlLlL"
    "lLlNnNnNn...OoOo"
    "Oo..RrRrRrSsSsSs"
    "SsTtTtTtUuUuUuUu"
    "UuUuWwYyYZzZzZz.";
static_assert(kLatinBase.size() == 0x180 - 0xC0);

// A byte that starts no strict UTF-8 sequence (tools::DecodeUtf8: no
// overlong forms, surrogates or sequences cut short) stands for itself: as
// a lone low surrogate, U+DC80 to U+DCFF, which no strict sequence decodes
// to, so that it equals only the same byte and no folding changes it.
constexpr char32_t kRawByte = 0xDC00;

bool IsRawByte(char32_t c) { return c >= kRawByte + 0x80 && c <= kRawByte + 0xFF; }

// Decodes one character at `i` and moves past it.
char32_t Decode(std::string_view s, std::size_t& i) {
    char32_t c;
    std::size_t n;
    if (tools::DecodeUtf8(s, i, c, n)) {
        i += n;
        return c;
    }
    return kRawByte + static_cast<unsigned char>(s[i++]);
}

// A Unicode character type with the whole repertoire's case mappings.
locale_t UnicodeLocale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return locale;
}

char32_t Lower(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (locale_t l = UnicodeLocale()) return char32_t(towlower_l(wint_t(c), l));
    return c;
}

// A byte that is not UTF-8 counts as part of a word, as the letters of
// another encoding would.
bool IsWordCharacter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (IsRawByte(c)) return true;
    if (locale_t l = UnicodeLocale()) return iswalnum_l(wint_t(c), l) || (c >= 0x300 && c < 0x370);
    return true;
}

constexpr char32_t kAnyRun = 0xFFFFFFFF;

// The pattern as characters, `*` as kAnyRun, escapes resolved.
std::u32string PatternCharacters(std::string_view pattern, bool lowerCase, bool removeDiacritics) {
    std::u32string out;
    std::string literal;
    auto flush = [&] {
        out += Fold(literal, lowerCase, removeDiacritics);
        literal.clear();
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*') {
            flush();
            if (out.empty() || out.back() != kAnyRun) out.push_back(kAnyRun);
        } else if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            literal += pattern[++i];
        } else {
            literal += pattern[i];
        }
    }
    flush();
    return out;
}

// Glob match with one run wildcard, by the usual back-tracking to the last
// star, which is linear in practice and never worse than quadratic.
bool Glob(const char32_t* v, std::size_t vn, const std::u32string& p) {
    std::size_t vi = 0, pi = 0, starP = std::u32string::npos, starV = 0;
    while (vi < vn) {
        if (pi < p.size() && p[pi] == kAnyRun) {
            starP = pi++;
            starV = vi;
        } else if (pi < p.size() && p[pi] == v[vi]) {
            ++pi;
            ++vi;
        } else if (starP != std::u32string::npos) {
            pi = starP + 1;
            vi = ++starV;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == kAnyRun) ++pi;
    return pi == p.size();
}

}  // namespace

std::string FlagLetters(const MatchFlags& flags) {
    std::string s;
    if (flags.caseInsensitive) s += 'c';
    if (flags.diacriticInsensitive) s += 'd';
    if (flags.words) s += 'w';
    return s;
}

bool ParseFlagLetters(std::string_view letters, MatchFlags& flags) {
    for (char c : letters) {
        if (c == 'c')
            flags.caseInsensitive = true;
        else if (c == 'd')
            flags.diacriticInsensitive = true;
        else if (c == 'w')
            flags.words = true;
        else
            return false;
    }
    return true;
}

std::u32string Fold(std::string_view text, bool lowerCase, bool removeDiacritics) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = Decode(text, i);
        if (IsRawByte(c)) {
            out.push_back(c);
            continue;
        }
        if (removeDiacritics) {
            if (c >= 0x300 && c < 0x370) continue;  // combining marks
            if (c >= 0xC0 && c < 0x180 && kLatinBase[c - 0xC0] != '.') c = char32_t(kLatinBase[c - 0xC0]);
        }
        if (lowerCase) c = Lower(c);
        out.push_back(c);
    }
    return out;
}

bool MatchesPattern(std::string_view value, std::string_view pattern, const MatchFlags& flags) {
    const bool lower = flags.caseInsensitive, strip = flags.diacriticInsensitive;
    std::u32string p = PatternCharacters(pattern, lower, strip);
    std::u32string v = Fold(value, lower, strip);
    if (!flags.words) return Glob(v.data(), v.size(), p);
    // Word starts and ends of the value.
    std::vector<std::size_t> starts, ends;
    for (std::size_t i = 0; i < v.size(); ++i) {
        bool in = IsWordCharacter(v[i]);
        if (in && (i == 0 || !IsWordCharacter(v[i - 1]))) starts.push_back(i);
        if (in && (i + 1 == v.size() || !IsWordCharacter(v[i + 1]))) ends.push_back(i + 1);
    }
    bool spans = false;  // a pattern with a space or punctuation may cover several words
    for (char32_t c : p)
        if (c != kAnyRun && !IsWordCharacter(c)) spans = true;
    for (std::size_t s = 0; s < starts.size(); ++s) {
        for (std::size_t e = s; e < ends.size(); ++e) {
            if (Glob(v.data() + starts[s], ends[e] - starts[s], p)) return true;
            if (!spans) break;
        }
    }
    return false;
}

bool HoldsWordCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (IsWordCharacter(Decode(text, i))) return true;
    return false;
}

bool IsLiteralPattern(std::string_view pattern, const MatchFlags& flags) {
    return flags == MatchFlags{} && pattern.find_first_of("*\\") == std::string_view::npos;
}

std::string EscapePattern(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        if (c == '*' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace vesko::indexstore
