// Gestalt over the process environment. See Gestalt.h.
#include "platform/toolbox/GestaltTestAids.h"

#include <cstdlib>
#include <string_view>

#include "platform/Boundary.h"

namespace {

// Answers two selectors, one from an environment setting and one from a switch. Each call is
// counted, then checked for a null response, then for a forced failure, and only then answered.
// The version text is read and parsed again on each request, so a changed setting takes effect at
// once. The setters below change the process-wide variables that Gestalt reads.
constexpr UInt32 kDefaultSystemVersion = 0x1049;
constexpr SInt32 kFSAttrHFSPlusCalls = 0x20;

OSErr gFailure = noErr;
bool gHFSPlusCalls = true;
long gCalls = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

UInt32 ParseHex(std::string_view s) {
    // Eight hex digits fill 32 bits; a longer text would shift its leading digits out. Zero is the
    // parse failure value throughout.
    if (s.empty() || s.size() > 8) return 0;
    UInt32 v = 0;
    for (char c : s) {
        int d = HexValue(c);
        if (d < 0) return 0;
        v = (v << 4) | UInt32(d);
    }
    return v;
}

// "10.4.9" -> 0x1049: the major version takes two digits, the minor and the
// revision one each.
UInt32 ParseDotted(std::string_view s) {
    unsigned parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (count < 3) {
        // Each part must start with a digit, so "", ".4" and "10..4" give 0.
        if (i >= s.size() || !IsDigit(s[i])) return 0;
        unsigned v = 0;
        while (i < s.size() && IsDigit(s[i])) {
            // Once the value reaches 1000 further digits are skipped, so it stays at most 9999 and
            // cannot overflow, while still exceeding the limits applied below.
            if (v < 1000) v = v * 10 + unsigned(s[i] - '0');
            ++i;
        }
        parts[count++] = v;
        if (i == s.size()) break;
        if (s[i] != '.') return 0;
        ++i;
    }
    if (i != s.size()) return 0;
    if (parts[0] > 99) return 0;
    unsigned minor = parts[1] > 9 ? 9 : parts[1];
    unsigned rev = parts[2] > 9 ? 9 : parts[2];
    // For "10.4.9" this joins 0x1000, 0, 0x40 and 9 into 0x1049; "9.2.2" gives 0x0922.
    return UInt32((parts[0] / 10) << 12 | (parts[0] % 10) << 8 | minor << 4 | rev);
}

UInt32 SystemVersion() {
    const char* setting = std::getenv("VESKO_SYSTEM_VERSION");
    if (setting == nullptr) return kDefaultSystemVersion;
    UInt32 v = vesko::toolbox::ParseSystemVersion(setting);
    return v != 0 ? v : kDefaultSystemVersion;
}

}  // namespace

extern "C" {

OSErr Gestalt(OSType selector, SInt32* response) noexcept try {
    // Counted before the checks, so failing calls are included.
    ++gCalls;
    if (response == nullptr) return paramErr;
    if (gFailure != noErr) return gFailure;
    switch (selector) {
        case gestaltSystemVersion: *response = SInt32(SystemVersion()); return noErr;
        case gestaltFSAttr: *response = gHFSPlusCalls ? kFSAttrHFSPlusCalls : 0; return noErr;
        default: return gestaltUndefSelectorErr;
    }
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"

namespace vesko::toolbox {

void SetGestaltFailure(OSErr code) { gFailure = code; }

void SetGestaltHFSPlusCalls(bool available) { gHFSPlusCalls = available; }

long GestaltCallCount() { return gCalls; }

UInt32 ParseSystemVersion(const char* text) {
    if (text == nullptr) return 0;
    std::string_view s(text);
    // A bare "0x" is too short for this branch and goes to ParseDotted, which rejects it at the
    // 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return ParseHex(s.substr(2));
    return ParseDotted(s);
}

}  // namespace vesko::toolbox
