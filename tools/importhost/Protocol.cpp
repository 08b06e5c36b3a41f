// The messages between the importer host and its workers: framing, writing
// and reading requests and replies on byte buffers. See Protocol.h.
#include "tools/importhost/Protocol.h"

#include <algorithm>
#include <bit>

#include "tools/common/Utf8.h"
#include "tools/importhost/Import.h"

namespace vesko::importhost {
namespace {

// Arrays nested deeper are written as 'v', and refused when read.
constexpr int kMostDepth = 16;

void PutU32(std::string& out, std::uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void PutText(std::string& out, const std::string& s) {
    PutU32(out, std::uint32_t(s.size()));
    out += s;
}

void PutValue(std::string& out, CFTypeRef value, int depth) {
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        out += 's';
        PutText(out, vesko::cf::ToUtf8(static_cast<CFStringRef>(value)));
    } else if (type == CFBooleanGetTypeID()) {
        out += 'b';
        out += CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? '\1' : '\0';
    } else if (type == CFArrayGetTypeID() && depth < kMostDepth) {
        auto array = static_cast<CFArrayRef>(value);
        out += 'a';
        PutU32(out, std::uint32_t(CFArrayGetCount(array)));
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) PutValue(out, CFArrayGetValueAtIndex(array, i), depth + 1);
    } else {
        out += 'v';
    }
}

// Reads what a message holds, after its kind byte, refusing to read past
// its end: a read that would sets `ok` false for good.
struct Reader {
    std::string_view bytes;
    std::size_t at = 1;
    bool ok = true;
    bool Need(std::size_t n) {
        if (!ok || bytes.size() - at < n) ok = false;
        return ok;
    }
    std::uint32_t U32() {
        if (!Need(4)) return 0;
        auto b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        at += 4;
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    }
    char Byte() {
        if (!Need(1)) return 0;
        return bytes[at++];
    }
    std::string Text() { return std::string(TextView()); }
    // The same without a copy: the bytes in the message.
    std::string_view TextView() {
        std::uint32_t n = U32();
        if (!Need(n)) return {};
        std::string_view s = bytes.substr(at, n);
        at += n;
        return s;
    }
};

// Whether `message` is whole enough to have a kind, and is of `kind`.
bool IsKind(std::string_view message, char kind) { return !message.empty() && message[0] == kind; }

CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()),
                                   kCFStringEncodingUTF8, false);
}

// A new value from the message (the caller's reference); null when the
// message is damaged (r.ok then false), or for a text that is not UTF-8,
// which is read past all the same: in an array it drops out, and the
// elements after it are read in their place. An array nested deeper than
// a writer writes damages the message.
CFTypeRef NewValue(Reader& r, int depth) {
    switch (r.Byte()) {
        case 's': return NewString(r.Text());
        case 'b': return CFRetain(r.Byte() ? kCFBooleanTrue : kCFBooleanFalse);
        case 'a': {
            if (depth >= kMostDepth) {
                r.ok = false;
                return nullptr;
            }
            std::uint32_t n = r.U32();
            CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
            for (std::uint32_t i = 0; r.ok && i < n; ++i) {
                CFTypeRef v = NewValue(r, depth + 1);
                if (!v) continue;
                CFArrayAppendValue(array, v);
                CFRelease(v);
            }
            if (!r.ok) {
                CFRelease(array);
                return nullptr;
            }
            return array;
        }
        case 'v':
            return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
        default: r.ok = false; return nullptr;
    }
}

// The `n` attributes of a reply from `at` as text, straight from the
// message, when every key is a text and every value a text or a boolean,
// all of them UTF-8 (what a dictionary of them would hold: a key named
// again keeps its place and takes the later value). False for anything
// else, which then goes the long way, through a dictionary.
// Given `end`, the attributes need not end the reply: `end` is set to
// where they end.
bool TextsOf(std::string_view reply, std::size_t at, std::uint32_t n, AttributeList* out, std::size_t* end = nullptr) {
    Reader r{reply, at};
    auto text = [&](std::string& into) {
        std::uint32_t len = r.U32();
        if (!r.Need(len) || !tools::IsStrictUtf8(reply.substr(r.at, len))) return false;
        into.assign(reply, r.at, len);
        r.at += len;
        return true;
    };
    out->reserve(std::min<std::uint32_t>(n, 64));
    for (std::uint32_t i = 0; i < n; ++i) {
        std::string key, value;
        if (r.Byte() != 's' || !text(key)) return false;
        char kind = r.Byte();
        if (kind == 's') {
            if (!text(value)) return false;
        } else if (kind == 'b') {
            value = r.Byte() ? "true" : "false";
        } else {
            return false;
        }
        if (!r.ok) return false;
        auto same = std::find_if(out->begin(), out->end(), [&](const auto& a) { return a.first == key; });
        if (same != out->end())
            same->second = std::move(value);
        else
            out->emplace_back(std::move(key), std::move(value));
    }
    if (end) *end = r.at;
    return r.ok && (end || r.at == reply.size());
}

void PutDouble(std::string& out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    PutU32(out, std::uint32_t(bits >> 32));
    PutU32(out, std::uint32_t(bits));
}

void PutFacts(std::string& out, const tools::FactList& facts) {
    PutU32(out, std::uint32_t(facts.size()));
    for (const tools::Fact& f : facts) {
        PutText(out, f.name);
        out += char(f.kind);
        out += f.list ? '\1' : '\0';
        PutU32(out, std::uint32_t(f.size()));
        if (f.kind == tools::FactKind::kText)
            for (const std::string& t : f.texts) PutText(out, t);
        else
            for (double v : f.numbers) PutDouble(out, v);
    }
}

// The facts of an 'F' reply from where `r` stands to the reply's end; false
// when they are damaged or break the table's rules (Protocol.h).
bool ReadFacts(Reader& r, tools::FactList& facts) {
    facts.clear();
    std::uint32_t n = r.U32();
    std::size_t next = 0;  // the table's entries before this are passed
    for (std::uint32_t i = 0; r.ok && i < n; ++i) {
        const std::string_view name = r.TextView();
        const auto kind = static_cast<unsigned char>(r.Byte());
        const char list = r.Byte();
        const std::uint32_t k = r.U32();
        if (!r.ok) return false;
        std::size_t entry = next;
        while (entry < tools::kFactNames.size() && tools::kFactNames[entry].name != name) ++entry;
        if (entry == tools::kFactNames.size()) return false;  // unknown, given twice or out of order
        const tools::FactName& known = tools::kFactNames[entry];
        next = entry + 1;
        if (kind != static_cast<unsigned char>(known.kind) || (list != 0) != known.list || (list != 0 && list != 1))
            return false;
        if (k == 0 || (!known.list && k != 1)) return false;
        tools::Fact f;
        f.name = known.name;
        f.kind = known.kind;
        f.list = known.list;
        if (f.kind == tools::FactKind::kText) {
            // Every text takes at least its count's four bytes.
            if (!r.Need(std::size_t(k) * 4)) return false;
            for (std::uint32_t j = 0; r.ok && j < k; ++j) {
                const std::string_view text = r.TextView();
                if (!r.ok || !tools::IsStrictUtf8(text)) return false;
                f.texts.emplace_back(text);
            }
        } else {
            if (!r.Need(std::size_t(k) * 8)) return false;
            for (std::uint32_t j = 0; j < k; ++j) {
                const std::uint64_t high = r.U32(), low = r.U32();
                f.numbers.push_back(std::bit_cast<double>(high << 32 | low));
            }
        }
        if (!r.ok) return false;
        facts.push_back(std::move(f));
    }
    return r.ok && r.at == r.bytes.size();
}

}  // namespace

void AppendFrame(std::string& out, std::string_view payload) {
    PutU32(out, std::uint32_t(payload.size()));
    out += payload;
}

bool FrameLength(const unsigned char head[4], std::uint32_t& length) {
    length = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 | std::uint32_t(head[2]) << 8 | head[3];
    return length != 0 && length <= kMaxMessage;
}

bool TakeMessage(std::string_view buffer, std::size_t& at, std::string& message, bool& bad) {
    if (buffer.size() - at < 4) return false;
    std::uint32_t n;
    if (!FrameLength(reinterpret_cast<const unsigned char*>(buffer.data() + at), n)) {
        bad = true;
        return false;
    }
    if (buffer.size() - at - 4 < n) return false;
    message.assign(buffer, at + 4, n);
    at += 4 + n;
    return true;
}

std::string EncodeImportRequest(const std::string& path, const std::string& contentType, bool withFacts) {
    std::string request = withFacts ? "J" : "I";
    PutText(request, path);
    PutText(request, contentType);
    return request;
}

std::string EncodeReleaseRequest() { return "R"; }

std::string EncodeLoadedReply(bool loaded, const std::string& error) {
    std::string reply = "L";
    reply += loaded ? '\1' : '\0';
    PutText(reply, error);
    return reply;
}

std::string EncodeImportReply(bool imported, CFDictionaryRef attributes, const tools::FactList* facts) {
    std::string reply = facts ? "F" : "A";
    if (facts) reply.reserve(2048);  // a job's facts and attributes, mostly
    reply += imported ? '\1' : '\0';
    CFIndex n = imported && attributes ? CFDictionaryGetCount(attributes) : 0;
    PutU32(reply, std::uint32_t(n));
    if (n > 0) {
        std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
        CFDictionaryGetKeysAndValues(attributes, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i) {
            PutValue(reply, keys[std::size_t(i)], 0);
            PutValue(reply, values[std::size_t(i)], 0);
        }
    }
    static const tools::FactList kNone;
    if (facts) PutFacts(reply, imported ? *facts : kNone);
    return reply;
}

std::string EncodeCountReply(CFIndex left) {
    std::string reply = "C";
    PutU32(reply, std::uint32_t(left));
    return reply;
}

bool ReadImportRequest(std::string_view message, std::string& path, std::string& contentType, bool* withFacts) {
    const bool facts = withFacts && IsKind(message, 'J');
    if (!IsKind(message, 'I') && !facts) return false;
    if (withFacts) *withFacts = facts;
    Reader r{message};
    path = r.Text();
    contentType = r.Text();
    return r.ok;
}

bool ReadLoadedReply(std::string_view message, bool& loaded, std::string& error) {
    if (!IsKind(message, 'L')) return false;
    Reader r{message};
    loaded = r.Byte() != 0;
    error = r.Text();
    return r.ok;
}

bool ReadImportReply(std::string_view message, bool& imported, AttributeList& attributes, tools::FactList* facts) {
    attributes.clear();
    if (facts) facts->clear();
    const bool withFacts = facts && IsKind(message, 'F');
    if (!IsKind(message, 'A') && !withFacts) return false;
    Reader r{message};
    imported = r.Byte() != 0;
    std::uint32_t n = r.U32();
    // A failed import has neither attributes nor facts, whatever the reply
    // holds.
    auto finish = [&] {
        if (withFacts && !ReadFacts(r, *facts)) {
            attributes.clear();
            facts->clear();
            return false;
        }
        if (!imported) {
            attributes.clear();
            if (facts) facts->clear();
        }
        return true;
    };
    std::size_t end = 0;
    if (r.ok && TextsOf(message, r.at, n, &attributes, withFacts ? &end : nullptr)) {
        if (withFacts) r.at = end;
        return finish();
    }
    attributes.clear();
    vesko::cf::Owned<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (std::uint32_t i = 0; r.ok && i < n; ++i) {
        vesko::cf::Owned<CFTypeRef> key(NewValue(r, 0));
        vesko::cf::Owned<CFTypeRef> value(NewValue(r, 0));
        if (key && value) CFDictionarySetValue(dict.get(), key.get(), value.get());
    }
    if (!r.ok) return false;
    if (imported) attributes = Attributes(dict.get());
    return finish();
}

std::string EncodeTextReply(bool imported, const std::string& text) {
    std::string reply = "T";
    reply += char(imported ? 1 : 0);
    PutText(reply, imported ? text : std::string());
    return reply;
}

bool ReadTextReply(std::string_view message, bool& imported, std::string& text) {
    text.clear();
    if (!IsKind(message, 'T')) return false;
    Reader r{message};
    imported = r.Byte() != 0;
    const std::string_view made = r.TextView();
    if (!r.ok || !tools::IsStrictUtf8(made)) return false;
    if (imported) text.assign(made);
    return true;
}

bool ReadCountReply(std::string_view message, std::uint32_t& left) {
    if (!IsKind(message, 'C')) return false;
    Reader r{message};
    left = r.U32();
    return r.ok;
}

std::string EncodeClaimRequest(const std::string& path, bool withFacts, bool mayHaveSidecar, bool plainFile) {
    std::string request = "K";
    request += char((withFacts ? 1 : 0) | (mayHaveSidecar ? 2 : 0) | (plainFile ? 4 : 0));
    PutText(request, path);
    return request;
}

bool ReadClaimRequest(std::string_view message, std::string& path, bool& withFacts, bool& mayHaveSidecar,
                      bool* plainFile) {
    if (!IsKind(message, 'K')) return false;
    Reader r{message};
    const char flags = r.Byte();
    withFacts = (flags & 1) != 0;
    mayHaveSidecar = (flags & 2) != 0;
    if (plainFile) *plainFile = (flags & 4) != 0;
    path = r.Text();
    return r.ok;
}

std::string EncodeClaimReply(ClaimAnswer answer, const std::string& text) {
    std::string reply = "W";
    reply += char(answer);
    PutText(reply, text);
    return reply;
}

bool ReadClaimReply(std::string_view message, ClaimAnswer& answer, std::string& text) {
    if (!IsKind(message, 'W')) return false;
    Reader r{message};
    const char a = r.Byte();
    text = r.Text();
    if (a != char(ClaimAnswer::kNone) && a != char(ClaimAnswer::kThisBundle) && a != char(ClaimAnswer::kOtherBundle))
        return false;
    answer = ClaimAnswer(a);
    return r.ok;
}

}  // namespace vesko::importhost
