// The messages between the import host and its workers (Protocol.h), read
// from bytes that a damaged or hostile worker (or host) could send.
//
//  - The input as a stream of frames, taken as the host and the worker take
//    them (TakeMessage, FrameLength): whole at once or arriving in pieces,
//    the same messages come out, and a length that no message has stops
//    the stream. Every message is read by every reader; each gives a result
//    or false, and for what the messages' form says exactly (texts,
//    booleans, counts, arrays no deeper than the writer writes) the result
//    is checked against a reading of that form made here: an 'I', 'L' or
//    'C' message cut short is refused, and an 'A' reply with text keys
//    gives those keys, a key named again with its later value, a value
//    that is not UTF-8 text dropping its attribute and an array's element
//    that is not UTF-8 text dropping from the array.
//  - Round trip: requests and replies made from the input (attributes of
//    texts, booleans, arrays nested past the writer's depth, other values)
//    are written by the encoders and read back equal, framed and unframed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cf/CoreFoundation.h"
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
};

Expected ExpectImportReply(std::string_view m) {
    Expected e;
    if (m.empty() || m[0] != 'A') {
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
        auto same = std::find_if(e.attributes.begin(), e.attributes.end(),
                                 [&](const auto& a) { return a.first == key.text; });
        if (same != e.attributes.end())
            same->second = text;
        else
            e.attributes.emplace_back(key.text, text);
    }
    e.refused = !c.ok;
    // Read straight as text, the reply must end with its last attribute;
    // through a dictionary the bytes after it are not looked at.
    if (e.ordered && c.at != m.size()) e.ordered = false;
    // A failed import has no attributes, whatever the reply holds.
    if (!e.imported) e.attributes.clear();
    return e;
}

ih::AttributeList Sorted(ih::AttributeList a) {
    std::sort(a.begin(), a.end());
    return a;
}

void ReadEveryWay(const std::string& m) {
    std::string path = "x", type = "x";
    bool okRequest = ih::ReadImportRequest(m, path, type);
    {
        Cursor c{m};
        auto p = c.Text();
        auto t = c.Text();
        bool form = !m.empty() && m[0] == 'I' && p && t;
        Require(okRequest == form, "an import request is read otherwise than its form says");
        if (form) Require(path == *p && type == *t, "an import request's texts are read otherwise");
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
    std::uint32_t left = 0;
    bool okCount = ih::ReadCountReply(m, left);
    {
        Cursor c{m};
        std::uint32_t n = c.U32();
        bool form = !m.empty() && m[0] == 'C' && c.ok;
        Require(okCount == form, "a count reply is read otherwise than its form says");
        if (form) Require(left == n, "a count reply's count is read otherwise");
    }
    bool imported = false;
    ih::AttributeList attributes{{"stale", "stale"}};
    bool okImport = ih::ReadImportReply(m, imported, attributes);
    Expected e = ExpectImportReply(m);
    Require(okImport == !e.refused, "an import reply is refused otherwise than its form says");
    if (!okImport || !e.textKeys) return;
    Require(imported == e.imported, "an import reply's outcome is read otherwise");
    if (e.ordered)
        Require(attributes == e.attributes, "an import reply's attributes are read otherwise");
    else
        Require(Sorted(attributes) == Sorted(e.attributes), "an import reply's attributes are read otherwise");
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
    Require(Framed(ih::EncodeReleaseRequest()) == "R", "a release request does not read back");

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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    ReadStream(std::string_view(reinterpret_cast<const char*>(data), size));
    RoundTrip(data, size);
    return 0;
}
