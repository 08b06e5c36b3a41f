// The tools' direct JSON strings: the same bytes as nlohmann::json's dump of
// the same text, for every byte that needs escaping and for text that needs
// none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/common/JsonText.h"

namespace {

std::string Direct(const std::string& text) {
    std::string out;
    vesko::tools::AppendJsonString(out, text);
    return out;
}

std::string Dumped(const std::string& text) {
    return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TEST(JsonText, MatchesTheLibrarysDump) {
    std::string every;
    for (int c = 1; c < 0x80; ++c) every.push_back(char(c));
    const std::string cases[] = {
        "",
        "plain words",
        every,
        std::string("nul \0 inside", 12),
        "quote \" backslash \\ slash /",
        "tab\tnewline\nreturn\rbell\a del\x7F",
        "Ünterwasser, caf\xC3\xA9, \xE2\x82\xAC, \xF0\x9F\x98\x80",
        "\"\\\"",  // nothing but escapes
    };
    for (const auto& text : cases) EXPECT_EQ(Direct(text), Dumped(text)) << text;
}

}  // namespace
