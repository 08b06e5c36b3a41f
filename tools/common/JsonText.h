// JSON text as every tool writes it. A string value is quoted and escaped
// as nlohmann::json's dump writes it (ensure_ascii off): quotes,
// backslashes and control characters escaped ("\n", "\u001f", ...),
// strict UTF-8 as it is. A byte that is not part of strict UTF-8 (a file
// name on a disk that does not keep UTF-8 names) becomes the lone
// surrogate U+DC00 + byte, written as the escape "\udcXX" (U+DC80 to
// U+DCFF): the text stays valid JSON, no two names print alike, and a
// reader gets the bytes back (Python: os.fsencode of the decoded string, or
// .encode("utf-8", "surrogateescape")). A real backslash is "\\", so the
// text "\udcff" and the byte 0xFF differ too.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vesko::tools {

// Appends `text` as a JSON string, in the form above.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `value` as compact JSON (what dump() writes), its strings, keys
// among them, written by AppendJsonString.
template <class BasicJson>
void AppendJson(std::string& out, const BasicJson& value) {
    if (value.is_string()) {
        AppendJsonString(out, value.template get_ref<const typename BasicJson::string_t&>());
    } else if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            AppendJsonString(out, it.key());
            out.push_back(':');
            AppendJson(out, it.value());
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            AppendJson(out, element);
        }
        out.push_back(']');
    } else {
        out += value.dump();
    }
}

// `value` as one line of JSON text, without the line end.
template <class BasicJson>
std::string JsonText(const BasicJson& value) {
    std::string out;
    AppendJson(out, value);
    return out;
}

}  // namespace vesko::tools
