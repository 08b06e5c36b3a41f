// The messages between the importer host and its workers, read from byte
// buffers: what each side writes reads back the same, and a message cut
// short or whose lengths claim more than it holds is refused, never read
// past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/importhost/Protocol.h"

namespace {

using namespace vesko::importhost;

std::string Be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Every message cut short anywhere after its kind byte is damaged; read from
// a copy of exactly that many bytes, so a read past the end shows under the
// sanitizers.
template <typename Read>
void EveryCutIsRefused(const std::string& whole, Read read) {
    for (std::size_t n = 1; n < whole.size(); ++n) EXPECT_FALSE(read(std::string(whole, 0, n))) << n << " bytes";
}

TEST(WorkerProtocol, RequestsReadBackAndRefuseCutsAndLyingLengths) {
    std::string path, type;
    const std::string request = EncodeImportRequest("/a/b é", "public.data");
    ASSERT_TRUE(ReadImportRequest(request, path, type));
    EXPECT_EQ(path, "/a/b é");
    EXPECT_EQ(type, "public.data");
    EveryCutIsRefused(request, [&](const std::string& m) { return ReadImportRequest(m, path, type); });
    EXPECT_FALSE(ReadImportRequest("I" + Be32(0xFFFFFFFF) + "x", path, type));
    EXPECT_FALSE(ReadImportRequest(EncodeReleaseRequest(), path, type));  // another kind
}

// A claim asked of the worker and what it came to: every flag and answer
// reads back, cuts and other kinds are refused, and so is an answer that
// is none of the three.
TEST(WorkerProtocol, ClaimsReadBackAndRefuseCutsAndUnknownAnswers) {
    for (bool facts : {false, true})
        for (bool sidecar : {false, true}) {
            SCOPED_TRACE(std::to_string(facts) + std::to_string(sidecar));
            std::string path;
            bool gotFacts = !facts, gotSidecar = !sidecar;
            const std::string request = EncodeClaimRequest("/a/b é", facts, sidecar);
            ASSERT_TRUE(ReadClaimRequest(request, path, gotFacts, gotSidecar));
            EXPECT_EQ(path, "/a/b é");
            EXPECT_EQ(gotFacts, facts);
            EXPECT_EQ(gotSidecar, sidecar);
            EveryCutIsRefused(request,
                              [&](const std::string& m) { return ReadClaimRequest(m, path, gotFacts, gotSidecar); });
            std::string type;
            EXPECT_FALSE(ReadImportRequest(request, path, type));  // another kind
        }
    for (bool plain : {false, true}) {
        std::string path;
        bool gotFacts = true, gotSidecar = false, gotPlain = !plain;
        ASSERT_TRUE(
            ReadClaimRequest(EncodeClaimRequest("/a", false, true, plain), path, gotFacts, gotSidecar, &gotPlain));
        EXPECT_EQ(gotPlain, plain);
        EXPECT_FALSE(gotFacts);
        EXPECT_TRUE(gotSidecar);
    }
    for (ClaimAnswer answer : {ClaimAnswer::kNone, ClaimAnswer::kThisBundle, ClaimAnswer::kOtherBundle}) {
        ClaimAnswer got = ClaimAnswer::kNone;
        std::string text;
        const std::string reply = EncodeClaimReply(answer, "cannot be read: é");
        ASSERT_TRUE(ReadClaimReply(reply, got, text));
        EXPECT_EQ(got, answer);
        EXPECT_EQ(text, "cannot be read: é");
        EveryCutIsRefused(reply, [&](const std::string& m) { return ReadClaimReply(m, got, text); });
    }
    ClaimAnswer got;
    std::string text;
    EXPECT_FALSE(ReadClaimReply("W\3" + Be32(0), got, text));
    EXPECT_FALSE(ReadClaimReply("W\1" + Be32(5) + "ab", got, text));
    EXPECT_FALSE(ReadClaimReply(EncodeCountReply(1), got, text));
}

// A result made into text in the worker: read back whole, a failed
// import's text empty, and every cut, a lying length, text that is not
// strict UTF-8 and another kind refused.
TEST(WorkerProtocol, TextRepliesReadBackAndRefuseCutsAndBadText) {
    for (bool imported : {true, false}) {
        SCOPED_TRACE(imported);
        bool got = !imported;
        std::string text = "left over";
        const std::string reply = EncodeTextReply(imported, ",\"importer\":\"x\",\"é\"}}\n");
        ASSERT_TRUE(ReadTextReply(reply, got, text));
        EXPECT_EQ(got, imported);
        EXPECT_EQ(text, imported ? ",\"importer\":\"x\",\"é\"}}\n" : "");
        EveryCutIsRefused(reply, [&](const std::string& m) { return ReadTextReply(m, got, text); });
    }
    bool got = false;
    std::string text;
    EXPECT_FALSE(ReadTextReply("T\1" + Be32(5) + "ab", got, text));
    EXPECT_FALSE(ReadTextReply("T\1" + Be32(2) + "a\xff", got, text));
    EXPECT_FALSE(ReadTextReply("T\1" + Be32(2) + "\xc3(", got, text));
    EXPECT_TRUE(ReadTextReply("T\1" + Be32(2) + "\xc3\xa9", got, text));
    EXPECT_FALSE(ReadTextReply(EncodeCountReply(1), got, text));
    AttributeList attributes;
    EXPECT_FALSE(ReadImportReply(EncodeTextReply(true, "x"), got, attributes));
}

TEST(WorkerProtocol, RepliesReadBackAndRefuseCutsAndLyingLengths) {
    bool loaded = false;
    std::string error;
    ASSERT_TRUE(ReadLoadedReply(EncodeLoadedReply(false, "no factory"), loaded, error));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(error, "no factory");
    EveryCutIsRefused(EncodeLoadedReply(true, "x"),
                      [&](const std::string& m) { return ReadLoadedReply(m, loaded, error); });

    std::uint32_t left = 0;
    ASSERT_TRUE(ReadCountReply(EncodeCountReply(3), left));
    EXPECT_EQ(left, 3u);
    EveryCutIsRefused(EncodeCountReply(3), [&](const std::string& m) { return ReadCountReply(m, left); });

    // An import's attributes: texts and booleans straight, an array through
    // a dictionary; a key named again takes the later value in its place.
    bool imported = false;
    AttributeList attributes;
    const std::string texts = std::string("A\1") + Be32(3) + "s" + Be32(1) + "k" + "s" + Be32(1) + "v" + "s" + Be32(1) +
                              "b" + "b\1" + "s" + Be32(1) + "k" + "s" + Be32(1) + "w";
    ASSERT_TRUE(ReadImportReply(texts, imported, attributes));
    EXPECT_TRUE(imported);
    EXPECT_EQ(attributes, (AttributeList{{"k", "w"}, {"b", "true"}}));
    const std::string array =
        std::string("A\1") + Be32(1) + "s" + Be32(1) + "a" + "a" + Be32(2) + std::string("b\0", 2) + "v";
    ASSERT_TRUE(ReadImportReply(array, imported, attributes));
    EXPECT_EQ(attributes, (AttributeList{{"a", "(array of 2)"}}));
    for (const std::string& whole : {texts, array})
        EveryCutIsRefused(whole, [&](const std::string& m) { return ReadImportReply(m, imported, attributes); });
    // Counts and lengths far past the message's end.
    EXPECT_FALSE(ReadImportReply(std::string("A\1") + Be32(0xFFFFFFFF), imported, attributes));
    EXPECT_FALSE(ReadImportReply(std::string("A\1") + Be32(1) + "s" + Be32(0x7FFFFFFF) + "k", imported, attributes));
    EXPECT_FALSE(ReadImportReply(std::string("A\1") + Be32(1) + "a" + Be32(0xFFFFFFFF), imported, attributes));
    EXPECT_FALSE(ReadImportReply(EncodeCountReply(1), imported, attributes));  // another kind
}

// Replies no writer of ours makes but a damaged worker could: what the
// reader cannot hold drops out without taking the rest of the reply with
// it, and a reply past the writer's depth is refused.
TEST(WorkerProtocol, OddRepliesDropWhatCannotBeHeldAndReadTheRestInPlace) {
    auto text = [](const std::string& s) { return "s" + Be32(std::uint32_t(s.size())) + s; };
    const std::string deep = [&] {
        std::string v;
        for (int i = 0; i < 17; ++i) v += "a" + Be32(1);
        return v + "v";
    }();
    const struct {
        const char* what;
        std::string reply;
        bool read;
        AttributeList attributes;
    } cases[] = {
        {"an element that is not UTF-8 drops from its array",
         std::string("A\1") + Be32(2) + text("k") + "a" + Be32(3) + text("\xFF") + text("x") + "b\1" + text("m") +
             text("n"),
         true,
         {{"k", "(array of 2)"}, {"m", "n"}}},
        {"in a nested array too",
         std::string("A\1") + Be32(2) + text("k") + "a" + Be32(1) + "a" + Be32(2) + text("\xC0\x80") + text("x") +
             text("m") + text("n"),
         true,
         {{"k", "(array of 1)"}, {"m", "n"}}},
        {"an array deeper than written is refused", std::string("A\1") + Be32(1) + text("k") + deep, false, {}},
        {"a failed import has no attributes, read straight",
         std::string("A\0", 2) + Be32(1) + text("k") + text("v"),
         true,
         {}},
        {"nor through a dictionary", std::string("A\0", 2) + Be32(1) + text("k") + "a" + Be32(0), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool imported = false;
        AttributeList attributes{{"stale", "stale"}};
        EXPECT_EQ(ReadImportReply(c.reply, imported, attributes), c.read);
        if (!c.read) continue;
        std::sort(attributes.begin(), attributes.end());
        EXPECT_EQ(attributes, c.attributes);
    }
}

// A request that asks for the file's facts, and the reply that carries them.
TEST(WorkerProtocol, FactsAreAskedForAndReadBackAndEveryCutIsRefused) {
    std::string path, type;
    bool withFacts = false;
    const std::string asking = EncodeImportRequest("/a/b.job", "com.vesko.job", true);
    ASSERT_TRUE(ReadImportRequest(asking, path, type, &withFacts));
    EXPECT_TRUE(withFacts);
    EXPECT_EQ(path, "/a/b.job");
    ASSERT_TRUE(ReadImportRequest(EncodeImportRequest("/a", "t"), path, type, &withFacts));
    EXPECT_FALSE(withFacts);
    EXPECT_FALSE(ReadImportRequest(asking, path, type));  // a reader that cannot answer it refuses it
    EveryCutIsRefused(asking, [&](const std::string& m) { return ReadImportRequest(m, path, type, &withFacts); });

    using vesko::tools::Fact;
    using vesko::tools::FactKind;
    const vesko::tools::FactList facts = {
        {"com_vesko_job_name", FactKind::kText, false, {"Harbour é"}, {}},
        {"com_vesko_job_id", FactKind::kInteger, false, {}, {1042}},
        {"com_vesko_job_duration", FactKind::kReal, false, {}, {1794.5}},
        {"com_vesko_job_node_names", FactKind::kText, true, {"g5-rack-01", "g5-rack-02"}, {}},
        {"com_vesko_job_node_reported", FactKind::kDate, true, {}, {1118743361, -2082844799}},
    };
    vesko::cf::Owned<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(dict.get(), CFSTR("kMDItemDisplayName"), CFSTR("Harbour"));
    const std::string reply = EncodeImportReply(true, dict.get(), &facts);
    bool imported = false;
    AttributeList attributes;
    vesko::tools::FactList read;
    ASSERT_TRUE(ReadImportReply(reply, imported, attributes, &read));
    EXPECT_TRUE(imported);
    EXPECT_EQ(attributes, (AttributeList{{"kMDItemDisplayName", "Harbour"}}));
    EXPECT_EQ(read, facts);
    EXPECT_FALSE(ReadImportReply(reply, imported, attributes));  // not read as an 'A'
    EveryCutIsRefused(reply, [&](const std::string& m) { return ReadImportReply(m, imported, attributes, &read); });
    // An 'A' read by a reader of facts has none; a failed import neither.
    ASSERT_TRUE(ReadImportReply(EncodeImportReply(true, dict.get()), imported, attributes, &read));
    EXPECT_TRUE(read.empty());
    read = facts;
    ASSERT_TRUE(ReadImportReply(EncodeImportReply(false, dict.get(), &facts), imported, attributes, &read));
    EXPECT_FALSE(imported);
    EXPECT_TRUE(read.empty());
}

// Facts no writer of ours makes: each breaks the reply, so a damaged
// worker's reply never puts a fact the table does not hold in a record.
TEST(WorkerProtocol, FactsThatBreakTheTableOrClaimMoreThanTheReplyHoldsAreRefused) {
    auto text = [](const std::string& s) { return Be32(std::uint32_t(s.size())) + s; };
    auto fact = [&](const std::string& name, char kind, char list, std::uint32_t count, const std::string& values) {
        return text(name) + kind + list + Be32(count) + values;
    };
    const std::string number(8, '\0');
    const std::string head = std::string("F\1") + Be32(0);  // imported, no attributes
    const std::string state = fact("com_vesko_job_state", 1, 0, 1, text("running"));
    const std::string id = fact("com_vesko_job_id", 2, 0, 1, number);
    const struct {
        const char* what;
        std::string reply;
        bool read;
    } cases[] = {
        {"two facts in the table's order", head + Be32(2) + state + id, true},
        {"no facts", head + Be32(0), true},
        {"out of the table's order", head + Be32(2) + id + state, false},
        {"given twice", head + Be32(2) + state + state, false},
        {"a name the table does not hold", head + Be32(1) + fact("com_vesko_job_colour", 1, 0, 1, text("red")), false},
        {"another kind than the table's", head + Be32(1) + fact("com_vesko_job_id", 3, 0, 1, number), false},
        {"a list where the table has one value", head + Be32(1) + fact("com_vesko_job_id", 2, 1, 1, number), false},
        {"one value where the table has a list", head + Be32(1) + fact("com_vesko_job_node_names", 1, 0, 1, text("n")),
         false},
        {"two values of a single fact", head + Be32(1) + fact("com_vesko_job_id", 2, 0, 2, number + number), false},
        {"a fact without values", head + Be32(1) + fact("com_vesko_job_node_names", 1, 1, 0, ""), false},
        {"a text that is not UTF-8", head + Be32(1) + fact("com_vesko_job_state", 1, 0, 1, text("\xFF")), false},
        {"more facts than it holds", head + Be32(0xFFFFFFFF) + state, false},
        {"more texts than it holds", head + Be32(1) + fact("com_vesko_job_node_names", 1, 1, 0x40000000, text("n")),
         false},
        {"more numbers than it holds", head + Be32(1) + fact("com_vesko_job_node_reported", 4, 1, 0x20000000, number),
         false},
        {"a text longer than it holds", head + Be32(1) + fact("com_vesko_job_state", 1, 0, 1, Be32(0x7FFFFFFF) + "r"),
         false},
        {"bytes after the last fact", head + Be32(1) + state + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool imported = false;
        AttributeList attributes;
        vesko::tools::FactList facts;
        EXPECT_EQ(ReadImportReply(c.reply, imported, attributes, &facts), c.read);
        if (!c.read) {
            EXPECT_TRUE(facts.empty());
        }
    }
}

TEST(WorkerProtocol, FramesAreTakenWholeAndImpossibleLengthsDamageTheStream) {
    std::string stream;
    AppendFrame(stream, EncodeReleaseRequest());
    AppendFrame(stream, EncodeCountReply(7));
    std::string message;
    std::size_t at = 0;
    bool bad = false;
    // One byte at a time: a message only once it is whole.
    std::string partial;
    std::vector<std::string> taken;
    for (char c : stream) {
        partial += c;
        while (TakeMessage(partial, at, message, bad)) taken.push_back(message);
    }
    EXPECT_FALSE(bad);
    EXPECT_EQ(taken, (std::vector<std::string>{"R", EncodeCountReply(7)}));
    for (std::uint32_t length : {0u, kMaxMessage + 1}) {
        at = 0;
        bad = false;
        EXPECT_FALSE(TakeMessage(Be32(length) + "R", at, message, bad));
        EXPECT_TRUE(bad) << length;
        EXPECT_EQ(at, 0u);
    }
}

}  // namespace
