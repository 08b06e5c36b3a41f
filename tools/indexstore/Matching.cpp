// Folding case and diacritics, and matching values against patterns with
// `*`, for the query language's comparisons. See Text.h.
#include "tools/indexstore/Matching.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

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

bool IsWordCharacter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (locale_t l = UnicodeLocale()) return iswalnum_l(wint_t(c), l) || (c >= 0x300 && c < 0x370);
    return true;
}

// Decodes one character at `i`; a byte that starts no valid sequence is
// taken as the character of its own value.
char32_t Decode(std::string_view s, std::size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (n <= 0 || s.size() - i <= std::size_t(n)) {
        ++i;
        return b;
    }
    char32_t c = b & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        unsigned char next = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        c = (c << 6) | (next & 0x3F);
    }
    i += std::size_t(n) + 1;
    return c;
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

std::string EscapePattern(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        if (c == '*' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace vesko::indexstore
