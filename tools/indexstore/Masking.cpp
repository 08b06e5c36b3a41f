// Masking a server's password in what is shown. See Masking.h.
#include "tools/indexstore/Masking.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace vesko::indexstore {
namespace {

constexpr std::string_view kMask = "***";

bool IsUrl(std::string_view s) { return s.starts_with("postgresql://") || s.starts_with("postgres://"); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded wherever XX is hexadecimal; any other '%' kept as it is.
std::string PercentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Every byte but the unreserved ones of a URL as %XX.
std::string PercentEncoded(std::string_view s, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// The range [first, second) of a URL's userinfo password: from the first
// ':' after the scheme to the last '@' of the URL, so that an unencoded
// '@', '/' or '?' in a password is still taken as part of it (libpq stops
// at the first '@', and the pieces it reads otherwise are secrets too:
// LocationSecrets). An '@' in a parameter's value after a port masks more
// than the password, never less.
std::optional<std::pair<std::size_t, std::size_t>> UserinfoPassword(std::string_view url) {
    std::size_t start = url.find("://");
    if (start == std::string_view::npos) return std::nullopt;
    start += 3;
    std::size_t at = url.rfind('@');
    std::size_t colon = url.find(':', start);
    if (at == std::string_view::npos || at < start || colon == std::string_view::npos || colon > at)
        return std::nullopt;
    return std::pair{colon + 1, at};
}

// A password setting's value in `s` at `pos`, `s[pos]` the first character
// after "password=": quoted ('...' with backslash escapes) or up to a
// character in `stops`. Gives the end of the value and the value itself.
std::pair<std::size_t, std::string> SettingValue(std::string_view s, std::size_t pos, std::string_view stops) {
    std::string value;
    if (pos < s.size() && s[pos] == '\'') {
        std::size_t i = pos + 1;
        for (; i < s.size() && s[i] != '\''; ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) ++i;
            value += s[i];
        }
        return {std::min(i + 1, s.size()), value};
    }
    std::size_t end = s.find_first_of(stops, pos);
    if (end == std::string_view::npos) end = s.size();
    return {end, std::string(s.substr(pos, end - pos))};
}

// A password setting found in a text: where its value starts and ends,
// and the value.
struct Setting {
    std::size_t begin, end;
    std::string value;
};

// The password settings of `s`: keyword/value ones ("password = 'x'", after
// the start, a space, a quote or a parenthesis) and URL parameters
// ("?password=x", "&pass%77ord=x", up to the next '&').
std::vector<Setting> PasswordSettings(std::string_view s) {
    constexpr std::string_view kWhite = " \t\r\n";
    std::vector<Setting> found;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char before = i == 0 ? ' ' : s[i - 1];
        bool parameter = before == '?' || before == '&';
        bool keyword = kWhite.find(before) != std::string_view::npos ||
                       std::string_view("\"'(,;").find(before) != std::string_view::npos;
        if (!parameter && !keyword) continue;
        std::size_t eq = s.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string_view key = s.substr(i, eq - i);
        std::size_t valueAt = eq + 1;
        if (parameter) {
            if (key.find('&') != std::string_view::npos || PercentDecoded(key) != "password") continue;
            auto [end, value] = SettingValue(s, valueAt, "&\"' \t\r\n");
            found.push_back({valueAt, end, value});
            i = std::max(i, end - 1);  // what lies inside the value is the value's
        } else {
            while (!key.empty() && kWhite.find(key.back()) != std::string_view::npos) key.remove_suffix(1);
            if (key != "password") continue;
            while (valueAt < s.size() && kWhite.find(s[valueAt]) != std::string_view::npos) ++valueAt;
            auto [end, value] = SettingValue(s, valueAt, " \t\r\n\"");
            found.push_back({valueAt, end, value});
            i = std::max(i, end - 1);
        }
    }
    return found;
}

// `s` with each setting's value replaced by the mask.
std::string WithSettingsMasked(std::string s) {
    auto settings = PasswordSettings(s);
    for (auto it = settings.rbegin(); it != settings.rend(); ++it)
        if (std::string_view(s).substr(it->begin, it->end - it->begin) != kMask)
            s.replace(it->begin, it->end - it->begin, kMask);
    return s;
}

void AddForms(std::vector<std::string>& out, const std::string& given) {
    if (given.empty()) return;
    std::string decoded = PercentDecoded(given);
    for (std::string form : {given, decoded, PercentEncoded(decoded, true), PercentEncoded(decoded, false)})
        out.push_back(std::move(form));
}

// Every occurrence of `what` in `s` replaced by the mask.
void ReplaceAll(std::string& s, const std::string& what) {
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + kMask.size()))
        s.replace(p, what.size(), kMask);
}

}  // namespace

std::string MaskedLocation(const std::string& location) {
    if (!IsUrl(location)) return WithSettingsMasked(location);
    std::string out = location;
    if (auto range = UserinfoPassword(out)) out.replace(range->first, range->second - range->first, kMask);
    return WithSettingsMasked(out);
}

std::vector<std::string> LocationSecrets(const std::string& location) {
    std::vector<std::string> secrets;
    if (IsUrl(location)) {
        if (auto range = UserinfoPassword(location)) {
            std::string password = location.substr(range->first, range->second - range->first);
            AddForms(secrets, password);
            // What libpq reads as a host, a port or a database when the
            // password holds an unencoded '@' or '/'.
            for (std::size_t from = 0, to; from <= password.size(); from = to + 1) {
                to = password.find_first_of("@/", from);
                if (to == std::string::npos) to = password.size();
                if (to - from < password.size()) AddForms(secrets, password.substr(from, to - from));
            }
        }
    }
    for (const auto& setting : PasswordSettings(location)) {
        AddForms(secrets, setting.value);
        AddForms(secrets, location.substr(setting.begin, setting.end - setting.begin));
    }
    std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size() || (a.size() == b.size() && a < b);
    });
    secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
    std::erase(secrets, std::string(kMask));
    return secrets;
}

std::string MaskedText(std::string_view text, const std::string& location) {
    std::string out(text);
    // Each URL in the text, up to a space or a quote.
    for (std::size_t p = out.find("postgres"); p != std::string::npos; p = out.find("postgres", p + 1)) {
        if (!IsUrl(std::string_view(out).substr(p))) continue;
        std::size_t end = out.find_first_of(" \t\r\n\"'", p);
        if (end == std::string::npos) end = out.size();
        std::string masked = MaskedLocation(out.substr(p, end - p));
        out.replace(p, end - p, masked);
    }
    out = WithSettingsMasked(std::move(out));
    for (const auto& secret : LocationSecrets(location)) ReplaceAll(out, secret);
    return out;
}

}  // namespace vesko::indexstore
