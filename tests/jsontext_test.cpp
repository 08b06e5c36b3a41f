// The tools' JSON strings: the same bytes as nlohmann::json's dump of the
// same UTF-8 text, for every byte that needs escaping and for text that
// needs none; each byte that is not part of strict UTF-8 as "\udcXX". And
// the backslash escapes of the texts shown on a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tools/common/JsonText.h"
#include "tools/common/ShownText.h"
#include "tools/common/Utf8.h"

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
    const nlohmann::ordered_json object = {{"path", cases[5]},
                                           {"n", -12},
                                           {"list", {1.5, true, nullptr, cases[6]}},
                                           {"empty", nlohmann::ordered_json::object()}};
    EXPECT_EQ(vesko::tools::JsonText(object), object.dump());
}

// Hostile names: each byte outside strict UTF-8 (a lone byte, an overlong
// form, an encoded surrogate, a sequence cut short, a code point past
// U+10FFFF) is its own escape, so that no two names write alike, and a
// real backslash is "\\"; in the shown form the same bytes are \xNN, and
// control characters (C1 ones too) are escaped.
TEST(JsonText, BytesThatAreNotUtf8AreTheirOwnEscapes) {
    const struct {
        std::string text, json, shown;
    } cases[] = {
        {"x\xff.job", R"("x\udcff.job")", R"(x\xFF.job)"},
        {"x\xfe.job", R"("x\udcfe.job")", R"(x\xFE.job)"},
        {"x\xc3.job", R"("x\udcc3.job")", R"(x\xC3.job)"},
        {R"(x\xff.job)", R"("x\\xff.job")", R"(x\\xff.job)"},
        {R"(x\udcff)", R"("x\\udcff")", R"(x\\udcff)"},
        {"\xc0\xaf", R"("\udcc0\udcaf")", R"(\xC0\xAF)"},                              // overlong "/"
        {"\xed\xb3\xbf", R"("\udced\udcb3\udcbf")", R"(\xED\xB3\xBF)"},                // U+DCFF itself
        {"\xf0\x9f\x98", R"("\udcf0\udc9f\udc98")", R"(\xF0\x9F\x98)"},                // cut short
        {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")", R"(\xF4\x90\x80\x80)"},  // past U+10FFFF
        {"caf\xc3\xa9\xff", "\"caf\xc3\xa9\\udcff\"", R"(café\xFF)"},
        {"new\nline\x1b[2J\t\x7f\xc2\x9b", "\"new\\nline\\u001b[2J\\t\x7f\xc2\x9b\"",
         R"(new\nline\x1B[2J\t\x7F\xC2\x9B)"},
        {"say \"hi\"", R"("say \"hi\"")", R"(say "hi")"},
    };
    std::set<std::string> written, shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Direct(c.text), c.json);
        EXPECT_EQ(vesko::tools::ShownText(c.text), c.shown);
        EXPECT_TRUE(written.insert(c.json).second);
        EXPECT_TRUE(shown.insert(c.shown).second);
    }
    EXPECT_EQ(vesko::tools::ShownText("say \"hi\"", true), R"(say \"hi\")");
}

// Text checked and written in long plain runs: a byte that needs a look
// is found wherever it lies, at the start of a run of eight, inside it, at
// its end or in the last few bytes of the text.
TEST(JsonText, ABytePastALongPlainRunIsStillSeen) {
    const struct {
        std::string inset;
        bool strict;
    } insets[] = {
        {"\xff", false},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xed\xb3\xbf", false},
        {"\xf4\x90\x80\x80", false},
        {"\xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\"", true},
        {"\\", true},
        {"\n", true},
        {std::string("\0", 1), true},
    };
    for (const auto& c : insets)
        for (std::size_t before = 0; before <= 17; ++before)
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string text = std::string(before, 'a') + c.inset + std::string(after, 'b');
                SCOPED_TRACE(testing::Message() << before << " before, " << after << " after: " << Dumped(text));
                EXPECT_EQ(vesko::tools::IsStrictUtf8(text), c.strict);
                if (c.strict) {
                    EXPECT_EQ(Direct(text), Dumped(text));
                }
                // A cut sequence at the very end.
                EXPECT_FALSE(vesko::tools::IsStrictUtf8(text + "\xe2\x82"));
            }
}

}  // namespace
