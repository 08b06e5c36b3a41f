/*
 * Writes a string as quoted JSON in a single pass. Bytes that need no change are not copied one at
 * a time: the scan only moves on past them, and the pending run is flushed when an escape
 * interrupts it or the text ends. DecodeUtf8 decides which high bytes may stay.
 */
#include "tools/common/JsonText.h"

#include "tools/common/Utf8.h"

#include <array>

namespace vesko::tools {
namespace {

// The bytes written as they are without a second look: printable ASCII but
// the quote and the backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            char32_t codePoint;
            std::size_t length;
            // A valid sequence just joins the pending run; nothing is written yet.
            if (DecodeUtf8(text, i, codePoint, length)) {
                i += length;
                continue;
            }
            out.append(text, plain, i - plain);
            out += "\\udc";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
            plain = ++i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            // The rest of a plain run at once.
            ++i;
            while (i < text.size() && kPlain[static_cast<unsigned char>(text[i])]) ++i;
            continue;
        }
        out.append(text, plain, i - plain);
        // The run restarts after the escaped character, which must not be copied as well.
        plain = ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

}  // namespace vesko::tools
