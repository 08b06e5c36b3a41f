// The messages between the import host and its workers (Protocol.h), read
// from bytes that a damaged or hostile worker (or host) could send.
//
//  - The input as a stream of frames, taken as the host and the worker take
//    them (TakeMessage, FrameLength): whole at once or arriving in pieces,
//    the same messages come out, and a length that no message has stops
//    the stream. Every message is read by every reader; each gives a result
//    or false, and for what the messages' form says exactly (texts,
//    booleans, counts, arrays no deeper than the writer writes) the result
//    is checked against a reading of that form made here: an 'I', 'J', 'L'
//    or 'C' message cut short is refused, and an 'A' or 'F' reply with
//    text keys gives those keys, a key named again with its later value, a
//    value that is not UTF-8 text dropping its attribute and an array's
//    element that is not UTF-8 text dropping from the array; an 'F' reply
//    is read only when its facts keep the table's rules (known names in the
//    table's order, each with its kind and list, one value or a list of
//    some, UTF-8 texts, nothing after the last) and gives those facts.
//  - Round trip: requests and replies made from the input (attributes of
//    texts, booleans, arrays nested past the writer's depth, other values;
//    facts of the table with values from the input) are written by the
//    encoders and read back equal, framed and unframed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "tools/common/Facts.h"
#include "tools/common/Utf8.h"
#include "tools/importhost/Import.h"
#include "tools/importhost/Protocol.h"

namespace {

namespace ih = vesko::importhost;

// As deep as the writer nests arrays (Protocol.h).
constexpr int kMostDepth = 16;

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "worker messages: %s\n", what);
    __builtin_trap();
}

// The form read here, independently of Protocol.cpp: a cursor that fails
// for good at the first read past the end.
struct Cursor {
    std::string_view bytes;
    std::size_t at = 1;
    bool ok = true;
    bool Need(std::size_t n) { return ok = ok && at <= bytes.size() && bytes.size() - at >= n; }
    std::uint32_t U32() {
        if (!Need(4)) return 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at++]);
        return v;
    }
    char Byte() { return Need(1) ? bytes[at++] : 0; }
    std::optional<std::string> Text() {
        std::uint32_t n = U32();
        if (!Need(n)) return std::nullopt;
        std::string s(bytes.substr(at, n));
        at += n;
        return s;
    }
};

// What one value of an 'A' reply should read as.
struct Value {
    enum Kind { kText, kBadText, kBoolean, kArray, kOther, kTooDeep } kind = kOther;
    std::string text;
    std::size_t items = 0;  // an array's elements, less those that are not UTF-8 text
    bool exact = true;      // false when something below is too deep
};

// Reads one value; false when the message is damaged.
bool ReadValue(Cursor& c, int depth, Value& v) {
    switch (c.Byte()) {
        case 's': {
            auto t = c.Text();
            if (!t) return false;
            v.kind = vesko::tools::IsStrictUtf8(*t) ? Value::kText : Value::kBadText;
            v.text = *t;
            return true;
        }
        case 'b':
            v.kind = Value::kBoolean;
            v.text = c.Byte() ? "true" : "false";
            return c.ok;
        case 'a': {
            if (depth >= kMostDepth) {
                v.kind = Value::kTooDeep;
                return c.ok;
            }
            v.kind = Value::kArray;
            std::uint32_t n = c.U32();
            for (std::uint32_t i = 0; c.ok && i < n; ++i) {
                Value item;
                if (!ReadValue(c, depth + 1, item)) return false;
                if (item.kind == Value::kTooDeep || !item.exact) {
                    v.exact = false;
                    return true;  // what follows depends on how the reader refuses it
                }
                if (item.kind != Value::kBadText) ++v.items;
            }
            return c.ok;
        }
        case 'v': v.kind = Value::kOther; return true;
        default: return false;
    }
}

// What an 'A' reply should read as, in the form's terms: refused when it
// is damaged (cut short, a length or count that lies, an unknown kind of
// value) or holds an array deeper than the writer writes; otherwise read,
// and when every key is a text, with these attributes.
struct Expected {
    bool refused = false;
    bool textKeys = true;
    bool imported = false;
    ih::AttributeList attributes;
    bool ordered = true;  // texts and booleans only: read in the message's order
    vesko::tools::FactList facts;
};

// The facts of an 'F' reply from where `c` stands; false when they break
// the table's rules or the reply does not end with them.
bool ExpectFacts(Cursor& c, vesko::tools::FactList& facts) {
    std::uint32_t n = c.U32();
    std::size_t next = 0;
    for (std::uint32_t i = 0; c.ok && i < n; ++i) {
        auto name = c.Text();
        const auto kind = static_cast<unsigned char>(c.Byte());
        const auto list = static_cast<unsigned char>(c.Byte());
        const std::uint32_t k = c.U32();
        if (!name || !c.ok) return false;
        std::size_t entry = next;
        while (entry < vesko::tools::kFactNames.size() && vesko::tools::kFactNames[entry].name != *name) ++entry;
        if (entry == vesko::tools::kFactNames.size()) return false;
        const auto& known = vesko::tools::kFactNames[entry];
        next = entry + 1;
        if (kind != static_cast<unsigned char>(known.kind) || list > 1 || (list == 1) != known.list) return false;
        if (k == 0 || (!known.list && k != 1)) return false;
        vesko::tools::Fact f{*name, known.kind, known.list, {}, {}};
        for (std::uint32_t j = 0; j < k; ++j) {
            if (f.kind == vesko::tools::FactKind::kText) {
                auto t = c.Text();
                if (!t || !vesko::tools::IsStrictUtf8(*t)) return false;
                f.texts.push_back(*t);
            } else {
                const std::uint64_t high = c.U32(), low = c.U32();
                if (!c.ok) return false;
                f.numbers.push_back(std::bit_cast<double>(high << 32 | low));
            }
        }
        facts.push_back(std::move(f));
    }
    return c.ok && c.at == c.bytes.size();
}

// Facts alike to the bit (a NaN equal to itself).
bool SameFacts(const vesko::tools::FactList& a, const vesko::tools::FactList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].kind != b[i].kind || a[i].list != b[i].list || a[i].texts != b[i].texts ||
            a[i].numbers.size() != b[i].numbers.size())
            return false;
        for (std::size_t j = 0; j < a[i].numbers.size(); ++j)
            if (std::bit_cast<std::uint64_t>(a[i].numbers[j]) != std::bit_cast<std::uint64_t>(b[i].numbers[j]))
                return false;
    }
    return true;
}

// With `facts`, an 'F' reply is read as well as an 'A'.
Expected ExpectImportReply(std::string_view m, bool facts = false) {
    Expected e;
    const bool withFacts = facts && !m.empty() && m[0] == 'F';
    if (m.empty() || (m[0] != 'A' && !withFacts)) {
        e.refused = true;
        return e;
    }
    Cursor c{m};
    e.imported = c.Byte() != 0;
    std::uint32_t n = c.U32();
    for (std::uint32_t i = 0; c.ok && i < n; ++i) {
        Value key, value;
        if (!ReadValue(c, 0, key) || !ReadValue(c, 0, value) || key.kind == Value::kTooDeep || !key.exact ||
            value.kind == Value::kTooDeep || !value.exact) {
            e.refused = true;
            return e;
        }
        if (key.kind != Value::kText) {
            e.textKeys = false;
            continue;
        }
        std::string text;
        switch (value.kind) {
            case Value::kText:
            case Value::kBoolean: text = value.text; break;
            case Value::kBadText: e.ordered = false; continue;  // drops its attribute
            case Value::kArray:
                text = "(array of " + std::to_string(value.items) + ")";
                e.ordered = false;
                break;
            default:
                text = "(value)";
                e.ordered = false;
                break;
        }
        auto same =
            std::find_if(e.attributes.begin(), e.attributes.end(), [&](const auto& a) { return a.first == key.text; });
        if (same != e.attributes.end())
            same->second = text;
        else
            e.attributes.emplace_back(key.text, text);
    }
    e.refused = !c.ok;
    // Read straight as text, an 'A' must end with its last attribute;
    // through a dictionary the bytes after it are not looked at.
    if (!withFacts && e.ordered && c.at != m.size()) e.ordered = false;
    if (withFacts && !e.refused && !ExpectFacts(c, e.facts)) e.refused = true;
    // A failed import has no attributes nor facts, whatever the reply holds.
    if (!e.imported) {
        e.attributes.clear();
        e.facts.clear();
    }
    return e;
}

ih::AttributeList Sorted(ih::AttributeList a) {
    std::sort(a.begin(), a.end());
    return a;
}

void ReadEveryWay(const std::string& m) {
    for (bool facts : {false, true}) {
        std::string path = "x", type = "x";
        bool withFacts = !facts;
        bool okRequest = ih::ReadImportRequest(m, path, type, facts ? &withFacts : nullptr);
        Cursor c{m};
        auto p = c.Text();
        auto t = c.Text();
        const bool asking = facts && !m.empty() && m[0] == 'J';
        bool form = !m.empty() && (m[0] == 'I' || asking) && p && t;
        Require(okRequest == form, "an import request is read otherwise than its form says");
        if (form) Require(path == *p && type == *t, "an import request's texts are read otherwise");
        if (form && facts) Require(withFacts == asking, "an import request asks for facts otherwise");
    }
    bool loaded = false;
    std::string error = "x";
    bool okLoaded = ih::ReadLoadedReply(m, loaded, error);
    {
        Cursor c{m};
        bool l = c.Byte() != 0;
        auto e = c.Text();
        bool form = !m.empty() && m[0] == 'L' && e;
        Require(okLoaded == form, "a loaded reply is read otherwise than its form says");
        if (form) Require(loaded == l && error == *e, "a loaded reply's fields are read otherwise");
        if (!form && !m.empty() && m[0] == 'L') Require(error.empty(), "a damaged loaded reply leaves an error text");
    }
    {
        std::string claimPath;
        bool facts = false, sidecar = false, plain = false;
        bool okClaim = ih::ReadClaimRequest(m, claimPath, facts, sidecar, &plain);
        Cursor c{m};
        char flags = c.Byte();
        auto p = c.Text();
        bool form = !m.empty() && m[0] == 'K' && p;
        Require(okClaim == form, "a claim request is read otherwise than its form says");
        if (form)
            Require(claimPath == *p && facts == ((flags & 1) != 0) && sidecar == ((flags & 2) != 0) &&
                        plain == ((flags & 4) != 0),
                    "a claim request's fields are read otherwise");
        ih::ClaimAnswer answer{};
        std::string text;
        bool okAnswer = ih::ReadClaimReply(m, answer, text);
        Cursor r{m};
        char a = r.Byte();
        auto t = r.Text();
        bool answerForm = !m.empty() && m[0] == 'W' && t && a >= 0 && a <= 2;
        Require(okAnswer == answerForm, "a claim reply is read otherwise than its form says");
        if (answerForm) Require(char(answer) == a && text == *t, "a claim reply's fields are read otherwise");
    }
    {
        bool imported = false;
        std::string text = "x";
        bool okText = ih::ReadTextReply(m, imported, text);
        Cursor c{m};
        bool i = c.Byte() != 0;
        auto t = c.Text();
        bool form = !m.empty() && m[0] == 'T' && t && vesko::tools::IsStrictUtf8(*t);
        Require(okText == form, "a text reply is read otherwise than its form says");
        if (form)
            Require(imported == i && text == (i ? *t : std::string()), "a text reply's fields are read otherwise");
    }
    std::uint32_t left = 0;
    bool okCount = ih::ReadCountReply(m, left);
    {
        Cursor c{m};
        std::uint32_t n = c.U32();
        bool form = !m.empty() && m[0] == 'C' && c.ok;
        Require(okCount == form, "a count reply is read otherwise than its form says");
        if (form) Require(left == n, "a count reply's count is read otherwise");
    }
    for (bool withFacts : {false, true}) {
        bool imported = false;
        ih::AttributeList attributes{{"stale", "stale"}};
        vesko::tools::FactList facts{{"stale", vesko::tools::FactKind::kText, false, {"stale"}, {}}};
        bool okImport = ih::ReadImportReply(m, imported, attributes, withFacts ? &facts : nullptr);
        Expected e = ExpectImportReply(m, withFacts);
        Require(okImport == !e.refused, "an import reply is refused otherwise than its form says");
        if (withFacts && !okImport) Require(facts.empty(), "a refused reply leaves facts");
        if (withFacts && okImport) Require(SameFacts(facts, e.facts), "an import reply's facts are read otherwise");
        if (!okImport || !e.textKeys) continue;
        Require(imported == e.imported, "an import reply's outcome is read otherwise");
        if (e.ordered)
            Require(attributes == e.attributes, "an import reply's attributes are read otherwise");
        else
            Require(Sorted(attributes) == Sorted(e.attributes), "an import reply's attributes are read otherwise");
    }
}

// Frames taken as the host and the worker take them, from a buffer that
// grows by the pieces given.
struct Taken {
    std::vector<std::string> messages;
    bool bad = false;
};

Taken TakeAll(std::string_view stream, const std::vector<std::size_t>& pieces) {
    Taken t;
    std::string buffer, message;
    std::size_t at = 0, given = 0;
    for (std::size_t i = 0; given < stream.size(); ++i) {
        std::size_t n = i < pieces.size() ? pieces[i] : stream.size() - given;
        n = std::min(std::max<std::size_t>(n, 1), stream.size() - given);
        buffer.append(stream.substr(given, n));
        given += n;
        std::size_t before = at;
        while (!t.bad && ih::TakeMessage(buffer, at, message, t.bad)) {
            Require(at > before, "a message is taken without moving on");
            before = at;
            t.messages.push_back(message);
        }
        if (t.bad) break;
    }
    return t;
}

void ReadStream(std::string_view stream) {
    // The pieces in which the bytes arrive, from the stream's own bytes.
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < stream.size() && pieces.size() < 64; i += 7)
        pieces.push_back(static_cast<unsigned char>(stream[i]) % 23 + 1);
    Taken whole = TakeAll(stream, {});
    Taken parts = TakeAll(stream, pieces);
    Require(whole.messages == parts.messages && whole.bad == parts.bad, "frames depend on how the bytes arrive");
    // The framing as the form says.
    std::vector<std::string> expected;
    bool bad = false;
    for (std::size_t at = 0; stream.size() - at >= 4;) {
        std::uint32_t n;
        bool fits = ih::FrameLength(reinterpret_cast<const unsigned char*>(stream.data() + at), n);
        std::uint32_t said = 0;
        for (int i = 0; i < 4; ++i) said = said << 8 | static_cast<unsigned char>(stream[at + i]);
        Require(fits == (said != 0 && said <= ih::kMaxMessage) && n == said, "a frame's length is read otherwise");
        if (!fits) {
            bad = true;
            break;
        }
        if (stream.size() - at - 4 < n) break;
        expected.emplace_back(stream.substr(at + 4, n));
        at += 4 + n;
    }
    Require(whole.messages == expected && whole.bad == bad, "frames are taken otherwise than their lengths say");
    for (const auto& m : whole.messages) ReadEveryWay(m);
    // The stream's bytes as one message too, unframed.
    ReadEveryWay(std::string(stream));
}

// A value for the round trip: a text, a boolean, an array (nested up to
// past the writer's depth) or another kind of value; the caller's
// reference, or null for a text that is not UTF-8.
CFTypeRef MakeValue(FuzzedDataProvider& in, int depth) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            std::string s = in.ConsumeRandomLengthString(40);
            return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                           CFIndex(s.size()), kCFStringEncodingUTF8, false);
        }
        case 1: return CFRetain(in.ConsumeBool() ? kCFBooleanTrue : kCFBooleanFalse);
        case 2: {
            CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
            int n = depth > 20 ? 0 : in.ConsumeIntegralInRange(0, 3);
            for (int i = 0; i < n; ++i)
                if (CFTypeRef v = MakeValue(in, depth + 1)) {
                    CFArrayAppendValue(array, v);
                    CFRelease(v);
                }
            return array;
        }
        default:
            return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
    }
}

std::string Framed(const std::string& payload) {
    std::string stream;
    ih::AppendFrame(stream, payload);
    std::string message;
    std::size_t at = 0;
    bool bad = false;
    Require(ih::TakeMessage(stream, at, message, bad) && !bad && at == stream.size(), "a frame is not taken back");
    return message;
}

void RoundTrip(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::string path = in.ConsumeRandomLengthString(200), type = in.ConsumeRandomLengthString(60);
    std::string readPath, readType;
    Require(ih::ReadImportRequest(Framed(ih::EncodeImportRequest(path, type)), readPath, readType) &&
                readPath == path && readType == type,
            "an import request does not read back");
    bool asking = false;
    Require(ih::ReadImportRequest(Framed(ih::EncodeImportRequest(path, type, true)), readPath, readType, &asking) &&
                asking && readPath == path && readType == type,
            "an import request that asks for facts does not read back");
    Require(Framed(ih::EncodeReleaseRequest()) == "R", "a release request does not read back");
    {
        bool claimFacts = in.ConsumeBool(), sidecar = in.ConsumeBool(), readClaimFacts = !claimFacts,
             readSidecar = !sidecar;
        Require(ih::ReadClaimRequest(Framed(ih::EncodeClaimRequest(path, claimFacts, sidecar)), readPath,
                                     readClaimFacts, readSidecar) &&
                    readPath == path && readClaimFacts == claimFacts && readSidecar == sidecar,
                "a claim request does not read back");
        bool plain = in.ConsumeBool(), readPlain = !plain;
        Require(ih::ReadClaimRequest(Framed(ih::EncodeClaimRequest(path, claimFacts, sidecar, plain)), readPath,
                                     readClaimFacts, readSidecar, &readPlain) &&
                    readPlain == plain && readSidecar == sidecar,
                "a claim request of a plain file does not read back");
        if (vesko::tools::IsStrictUtf8(type)) {
            bool readImported = false;
            std::string readText;
            Require(ih::ReadTextReply(Framed(ih::EncodeTextReply(claimFacts, type)), readImported, readText) &&
                        readImported == claimFacts && readText == (claimFacts ? type : std::string()),
                    "a text reply does not read back");
        }
        auto answer = ih::ClaimAnswer(in.ConsumeIntegralInRange(0, 2));
        ih::ClaimAnswer readAnswer{};
        Require(ih::ReadClaimReply(Framed(ih::EncodeClaimReply(answer, type)), readAnswer, readType) &&
                    readAnswer == answer && readType == type,
                "a claim reply does not read back");
    }

    bool loaded = in.ConsumeBool(), readLoaded = !loaded;
    std::string error = in.ConsumeRandomLengthString(100), readError;
    Require(ih::ReadLoadedReply(Framed(ih::EncodeLoadedReply(loaded, error)), readLoaded, readError) &&
                readLoaded == loaded && readError == error,
            "a loaded reply does not read back");

    std::uint32_t left = in.ConsumeIntegral<std::uint32_t>(), readLeft = 0;
    Require(ih::ReadCountReply(Framed(ih::EncodeCountReply(CFIndex(left))), readLeft) && readLeft == left,
            "a count reply does not read back");

    vesko::cf::Owned<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    bool textsOnly = true;
    for (int i = 0, n = in.ConsumeIntegralInRange(0, 12); i < n; ++i) {
        std::string k = in.ConsumeRandomLengthString(30);
        vesko::cf::Owned<CFStringRef> key(CFStringCreateWithBytes(kCFAllocatorDefault,
                                                                  reinterpret_cast<const UInt8*>(k.data()),
                                                                  CFIndex(k.size()), kCFStringEncodingUTF8, false));
        vesko::cf::Owned<CFTypeRef> value(MakeValue(in, 0));
        if (!key || !value) continue;
        CFTypeID t = CFGetTypeID(value.get());
        if (t != CFStringGetTypeID() && t != CFBooleanGetTypeID()) textsOnly = false;
        CFDictionarySetValue(dict.get(), key.get(), value.get());
    }
    bool imported = in.ConsumeBool(), readImported = !imported;
    ih::AttributeList read{{"stale", "stale"}};
    Require(ih::ReadImportReply(Framed(ih::EncodeImportReply(imported, dict.get())), readImported, read) &&
                readImported == imported,
            "an import reply does not read back");
    ih::AttributeList written = imported ? ih::Attributes(dict.get()) : ih::AttributeList{};
    if (textsOnly)
        Require(read == written, "an import reply's attributes do not read back in order");
    else
        Require(Sorted(read) == Sorted(written), "an import reply's attributes do not read back");

    // Facts of the table, some of its entries in its order, with values
    // from the input.
    vesko::tools::FactList facts;
    for (const auto& entry : vesko::tools::kFactNames) {
        if (!in.ConsumeBool()) continue;
        vesko::tools::Fact f{std::string(entry.name), entry.kind, entry.list, {}, {}};
        const int n = entry.list ? in.ConsumeIntegralInRange(1, 4) : 1;
        for (int i = 0; i < n; ++i) {
            if (entry.kind == vesko::tools::FactKind::kText) {
                std::string t = in.ConsumeRandomLengthString(30);
                f.texts.push_back(vesko::tools::IsStrictUtf8(t) ? t : "x");
            } else {
                f.numbers.push_back(std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>()));
            }
        }
        facts.push_back(std::move(f));
    }
    vesko::tools::FactList readFacts;
    Require(ih::ReadImportReply(Framed(ih::EncodeImportReply(imported, dict.get(), &facts)), readImported, read,
                                &readFacts) &&
                readImported == imported,
            "an import reply with facts does not read back");
    Require(SameFacts(readFacts, imported ? facts : vesko::tools::FactList{}),
            "an import reply's facts do not read back");
    if (textsOnly)
        Require(read == written, "an import reply's attributes with facts do not read back in order");
    else
        Require(Sorted(read) == Sorted(written), "an import reply's attributes with facts do not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    ReadStream(std::string_view(reinterpret_cast<const char*>(data), size));
    RoundTrip(data, size);
    return 0;
}
