// JSON text written straight into a string, for the tools' one-line results:
// a string value quoted and escaped as nlohmann::json's dump writes it
// (ensure_ascii off), so a line made here is byte for byte the line that
// building a JSON object and dumping it would give, at a fraction of the
// cost. The text must be valid UTF-8 (the callers' strings come from CF
// strings or are checked); anything else goes through nlohmann::json.
#pragma once

#include <string>
#include <string_view>

namespace vesko::tools {

// Appends `text` as a JSON string: quotes, backslashes and control
// characters escaped ("\n", "\u001f", ...), everything else as it is.
inline void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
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
