// Mac names of host names: Mac Roman Str63 texts converted to and from the
// UTF-8 bytes of Linux names (':' in a host name shows as '/'), and the
// mangled names, "prefix#HEX.ext" with the file's number in hex, of host
// names that do not fit, which map back for the life of the process.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "platform/files/FilesInternal.h"
#include "platform/files/HostIO.h"
#include "platform/text/TextCodec.h"

namespace vesko::files::detail {

namespace {

// Mangled names by folder: (folder, host name) -> Mac name and back.
struct MangledNames {
    std::map<std::pair<std::string, std::string>, std::string> macOfHost;
    std::map<std::pair<std::string, std::string>, std::string> hostOfMac;
    UInt32 nextMangle = 1;
};

MangledNames& Names() {
    static auto* n = new MangledNames();  // never destroyed: used until exit
    return *n;
}

bool IsCombiningMark(const unsigned char* p, std::size_t left) {
    // U+0300..U+036F: CC 80..CD AF
    return left >= 2 &&
           ((p[0] == 0xCC && p[1] >= 0x80 && p[1] <= 0xBF) || (p[0] == 0xCD && p[1] >= 0x80 && p[1] <= 0xAF));
}

// Mac Roman form of a host text, character by character, with '_' for what
// Mac Roman lacks and combining marks left out. Gives true when nothing was
// replaced.
bool ApproximateMacRoman(std::string_view host, std::string* out) {
    bool exact = true;
    const auto* p = reinterpret_cast<const unsigned char*>(host.data());
    std::size_t i = 0;
    while (i < host.size()) {
        std::size_t n = text::Utf8SequenceLength(p[i]);
        if (n > host.size() - i) n = host.size() - i;
        unsigned char b;
        std::size_t got = 0;
        if (p[i] == ':') {
            out->push_back('/');
        } else if (Utf8ToMacRoman(host.data() + i, n, &b, 1, &got) && got == 1) {
            out->push_back(char(b));
        } else if (IsCombiningMark(p + i, host.size() - i)) {
            exact = false;
        } else {
            // One '_' for a character, or for each byte of a malformed one.
            out->push_back('_');
            exact = false;
            for (std::size_t k = 1; k < n; ++k)
                if ((p[i + k] & 0xC0) != 0x80) n = 1;
        }
        i += n;
    }
    return exact;
}

bool HostItemExists(const std::string& dir, const std::string& macName) {
    std::string host;
    MacRomanToUtf8Name(macName, &host);
    struct stat st;
    return host::Lstat(JoinPath(dir, host).c_str(), &st) == 0;
}

std::string Mangle(const std::string& dir, const std::string& host) {
    auto& c = Names();
    std::string base = host;
    std::string ext;
    auto dot = host.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        std::string e;
        if (ApproximateMacRoman(std::string_view(host).substr(dot), &e) && e.size() <= 16) {
            ext = e;
            base = host.substr(0, dot);
        }
    }
    std::string prefix;
    ApproximateMacRoman(base, &prefix);
    // The suffix is the file's number (its inode), so that the same file
    // gets the same mangled name in every run and whichever way it is
    // reached; only a clash with another name adds a count.
    struct stat st;
    unsigned long long number = host::Lstat(JoinPath(dir, host).c_str(), &st) == 0 ? st.st_ino : 0;
    for (UInt32 attempt = 0;; ++attempt) {
        char suffix[48];
        if (number != 0 && attempt == 0)
            std::snprintf(suffix, sizeof suffix, "#%llX", number);
        else if (number != 0)
            std::snprintf(suffix, sizeof suffix, "#%llX-%X", number, unsigned(attempt));
        else
            std::snprintf(suffix, sizeof suffix, "#%X", unsigned(c.nextMangle++));
        std::size_t room = kMaxMacName - std::strlen(suffix) - ext.size();
        std::string mac = prefix.substr(0, room) + suffix + ext;
        if (c.hostOfMac.count({dir, mac}) == 0 && !HostItemExists(dir, mac)) return mac;
    }
}

}  // namespace

void MacRomanToUtf8Name(const std::string& mac, std::string* host) {
    const auto* p = reinterpret_cast<const unsigned char*>(mac.data());
    std::size_t need = MacRomanToUtf8(p, mac.size(), nullptr, 0);
    host->assign(need + 1, '\0');
    MacRomanToUtf8(p, mac.size(), host->data(), host->size());
    host->resize(need);
    for (auto& ch : *host)
        if (ch == '/') ch = ':';
}

OSErr HostNameFromMac(const std::string& dir, const unsigned char* mac, std::size_t len, std::string* out) {
    if (len == 0 || len > kMaxMacName) return bdNamErr;
    for (std::size_t i = 0; i < len; ++i)
        if (mac[i] == 0 || mac[i] == ':') return bdNamErr;
    std::string key(reinterpret_cast<const char*>(mac), len);
    auto& c = Names();
    auto it = c.hostOfMac.find({dir, key});
    if (it != c.hostOfMac.end()) {
        *out = it->second;
        return noErr;
    }
    MacRomanToUtf8Name(key, out);
    if (*out == "." || *out == "..") return bdNamErr;
    return noErr;
}

void MacNameFromHost(const std::string& dir, const std::string& host, unsigned char out[64]) {
    auto& c = Names();
    std::string mac;
    auto it = c.macOfHost.find({dir, host});
    if (it != c.macOfHost.end()) {
        mac = it->second;
    } else {
        std::string literal;
        if (ApproximateMacRoman(host, &literal) && literal.size() <= kMaxMacName && !literal.empty() &&
            c.hostOfMac.count({dir, literal}) == 0) {
            mac = literal;
        } else {
            mac = Mangle(dir, host);
            c.macOfHost[{dir, host}] = mac;
            c.hostOfMac[{dir, mac}] = host;
        }
    }
    out[0] = static_cast<unsigned char>(mac.size());
    std::memcpy(out + 1, mac.data(), mac.size());
    std::memset(out + 1 + mac.size(), 0, 63 - mac.size());
}

}  // namespace vesko::files::detail
