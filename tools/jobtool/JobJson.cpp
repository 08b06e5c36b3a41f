// The JSON form of a job: reading a description into job records, with every
// field checked, and writing a stored job out. See JobJson.h.
#include "tools/jobtool/JobJson.h"

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <string_view>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/jobs/Jobs.h"
#include "platform/files/Files.h"
#include "tools/jobtool/Dates.h"
#include "tools/jobtool/StoredJob.h"

namespace vesko::jobtool {

// The limit counts bytes, and the three dots come on top of it. With max 2, "aé" (61 C3 A9) would
// be cut before A9, a continuation byte, so the cut moves back to 1 and the result is "a...".
std::string Excerpt(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t cut = max;
    // Back to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

// The path is kept apart in where_ as well as put in front of the message. An empty path stands
// for the description as a whole, and then the problem is given alone, without a leading colon.
DescriptionError::DescriptionError(const std::string& where, const std::string& problem)
    : std::runtime_error(where.empty() ? problem : where + ": " + problem), where_(where) {}

namespace {

// ---------------------------------------------------------------------------
// Names of flag bits and codes

struct Named {
    // One row of a table that serves both directions: readers look up the value by name, writers
    // the name by value. A value without a row can still be read and written, as a number or a
    // hexadecimal text.
    SInt32 value;
    const char* name;
};

constexpr Named kJobFlags[] = {
    {kJobFlagFlattened, "kJobFlagFlattened"},
    {kJobFlagExtendedNodes, "kJobFlagExtendedNodes"},
    {kJobFlagNotDuplicated, "kJobFlagNotDuplicated"},
};
constexpr Named kStatusFlags[] = {
    {kStatusFlagBusy, "kStatusFlagBusy"},
    {kStatusFlagPro, "kStatusFlagPro"},
};
constexpr Named kPropertiesFlags[] = {
    {kPropertiesFlagSubdirectory, "kPropertiesFlagSubdirectory"},
    {kPropertiesFlagStartTime, "kPropertiesFlagStartTime"},
    {kPropertiesFlagCommandLineArguments, "kPropertiesFlagCommandLineArguments"},
};
// This flag tells a grid entry from an acquire entry. ReadNode sets it itself for a grid and
// refuses it in nodeAcquire, so a description never has to give it.
constexpr Named kAcquireFlags[] = {
    {kNodeAcquireFlagGrid, "kNodeAcquireFlagGrid"},
};
constexpr Named kJobTypes[] = {
    {kJobTypeMacMPI, "kJobTypeMacMPI"},   {kJobTypeMPICH, "kJobTypeMPICH"}, {kJobTypeMPIPro, "kJobTypeMPIPro"},
    {kJobTypeMPICHGM, "kJobTypeMPICHGM"}, {kJobTypeLAM, "kJobTypeLAM"},
};
constexpr Named kJobStates[] = {
    {kJobStateQueued, "kJobStateQueued"},   {kJobStateLaunching, "kJobStateLaunching"},
    {kJobStateRunning, "kJobStateRunning"}, {kJobStateTerminated, "kJobStateTerminated"},
    {kJobStateAborted, "kJobStateAborted"},
};

std::string KnownNames(std::span<const Named> table) {
    std::string out;
    for (const Named& n : table) out += (out.empty() ? "" : ", ") + std::string(n.name);
    return out;
}

// digits is the least number of digits, filled up with zeros: Hex(32, 8) gives 0x00000020 and
// Hex(32) gives 0x20. A 64-bit value needs 16 digits, which with the prefix and the final zero
// byte fit the buffer.
std::string Hex(uint64_t value, int digits = 1) {
    char out[24];
    std::snprintf(out, sizeof out, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return out;
}

// ---------------------------------------------------------------------------
// Mac Roman texts

// The Mac Roman bytes of UTF-8 text, or nothing when Mac Roman cannot hold it.
std::optional<std::string> ToMacRoman(std::string_view utf8) {
    // Mac Roman takes one byte for a character and UTF-8 at least one, so the result does not
    // outgrow the input. The extra byte keeps the buffer from being empty for an empty text.
    std::string out(utf8.size() + 1, '\0');
    size_t length = 0;
    if (!files::Utf8ToMacRoman(utf8.data(), utf8.size(), reinterpret_cast<unsigned char*>(out.data()), out.size(),
                               &length))
        return std::nullopt;
    out.resize(length);
    return out;
}

// The first character of `utf8` that Mac Roman cannot hold, as U+XXXX.
std::string FirstForeignCharacter(std::string_view utf8) {
    // Converts one character at a time until one fails. ReadMacRoman calls this after the whole
    // text was refused, to name the culprit in its message; the stepping relies on well-formed
    // UTF-8.
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view one = utf8.substr(i, length);
        if (!ToMacRoman(one)) {
            // The lead byte gives its low bits and each further byte adds six. For E2 86 92 the
            // length is 3 and the mask 0x0F, so the code goes from 0x2 to 0x86 to 0x2192, shown as
            // U+2192.
            uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
            for (size_t k = 1; k < one.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(one[k]) & 0x3F);
            char out[16];
            std::snprintf(out, sizeof out, "U+%04X", code);
            return std::string(out) + " \"" + std::string(one) + "\"";
        }
        i += length;
    }
    // Reached when each character converts by itself although the whole text did not; the message
    // then still reads as a sentence.
    return "a character";
}

// ---------------------------------------------------------------------------
// Reading: a JSON value and where it stands in the description

// A value as a message quotes it: its JSON text, cut short.
std::string Shown(const Json& value) { return Excerpt(value.dump()); }

// A text as a message quotes it: in JSON's quotes and escapes (so a line
// feed in it cannot break the message's line), cut short.
std::string Quoted(const std::string& text) { return Excerpt(Json(text).dump()); }

// A field name as a message's path shows it: with JSON's escapes but not its
// quotes, so a line feed in a name cannot break the line either, cut short.
std::string FieldName(const std::string& key) {
    const std::string escaped = Json(key).dump();
    return Excerpt(escaped.substr(1, escaped.size() - 2));
}

// The value is held by reference, so the JSON document must outlive each cursor made from it.
// Paths grow on the way down, for example from "nodes" to "nodes[1]" to "nodes[1].ipAddr", and are
// what an error message starts with.
struct Cursor {
    const Json& value;
    std::string path;

    Cursor at(const std::string& key, const Json& v) const {
        return {v, path.empty() ? FieldName(key) : path + "." + FieldName(key)};
    }
    Cursor at(size_t index, const Json& v) const { return {v, path + "[" + std::to_string(index) + "]"}; }
    // Being noreturn, this may end a function that has a result, as in ReadInteger and ReadReal,
    // and code after a failed check can rely on the check.
    [[noreturn]] void fail(const std::string& problem) const { throw DescriptionError(path, problem); }
};

// At least one digit must follow the prefix, which is skipped by hand because from_chars does not
// take it. Requiring the parse to end at the last character refuses "0x1G", and more than 64 bits
// is reported through ec.
std::optional<uint64_t> ParseHex(const std::string& text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data() + 2, end, value, 16);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// An integer field of type T: a JSON whole number within T's range, or a
// hexadecimal text "0x..." giving the field's bit pattern. A number out of
// range is refused with the advice hint() gives for it, if any.
template <typename T>
T ReadInteger(const Cursor& c, std::string (*hint)(const Json&) = nullptr) {
    static_assert(std::is_integral_v<T>);
    using Limits = std::numeric_limits<T>;
    // Does not return, since fail throws, so the casts after the range checks below see only
    // values that fit T.
    const auto range = [&](const std::string& given) {
        c.fail(given + " is out of range (" + std::to_string(Limits::min()) + " to " + std::to_string(Limits::max()) +
               ")" + (hint ? hint(c.value) : std::string()));
    };
    // Must be asked before is_number_integer, which is also true for unsigned numbers: a value
    // above the signed 64-bit maximum would otherwise be read as a negative one.
    if (c.value.is_number_unsigned()) {
        const auto v = c.value.get<uint64_t>();
        if (v > static_cast<uint64_t>(Limits::max())) range(std::to_string(v));
        return static_cast<T>(v);
    }
    if (c.value.is_number_integer()) {
        const auto v = c.value.get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<uint64_t>(v) > Limits::max()) range(std::to_string(v));
        } else {
            if (v < Limits::min() || v > Limits::max()) range(std::to_string(v));
        }
        return static_cast<T>(v);
    }
    // Goes by how the number is written, not by its value: 2.0 is parsed as a floating-point
    // number and is refused like 2.5.
    if (c.value.is_number_float()) c.fail("must be a whole number, not " + Shown(c.value));
    if (c.value.is_string()) {
        const auto& text = c.value.get_ref<const std::string&>();
        const auto v = ParseHex(text);
        if (!v) c.fail(Quoted(text) + " is neither a number nor a hexadecimal text such as \"0x1039\"");
        using U = std::make_unsigned_t<T>;
        // The limit is that of the unsigned type of the same width, as the text gives bits and not
        // a quantity. For SInt32 "0xFFFFFFFF" is accepted and becomes -1, while the number
        // 4294967295 is refused as out of range.
        if (*v > std::numeric_limits<U>::max())
            c.fail(Quoted(text) + " is out of range (at most " + Hex(std::numeric_limits<U>::max()) + ")");
        return static_cast<T>(static_cast<U>(*v));
    }
    c.fail("must be a number, not " + Shown(c.value));
}

float ReadReal(const Cursor& c) {
    if (c.value.is_number()) {
        const double d = c.value.get<double>();
        // Values from here on round to infinity as floats.
        static const double kFloatOverflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
        // The limit is 2^128 - 2^103, halfway between the largest float and 2^128, where rounding
        // to nearest first gives infinity. Slightly smaller values still round down to the largest
        // float and are accepted.
        if (std::fabs(d) >= kFloatOverflow) c.fail(Shown(c.value) + " is out of range of a float");
        return static_cast<float>(d);
    }
    if (c.value.is_string()) {
        const auto& text = c.value.get_ref<const std::string&>();
        // JSON has no numbers for infinity or NaN, so these three texts stand for them; RealValue
        // writes the same ones.
        if (text == "inf") return std::numeric_limits<float>::infinity();
        if (text == "-inf") return -std::numeric_limits<float>::infinity();
        if (text == "nan") return std::numeric_limits<float>::quiet_NaN();
    }
    c.fail("must be a number, not " + Shown(c.value));
}

// The Mac Roman bytes of a text of at most `maxBytes` bytes.
std::string ReadMacRoman(const Cursor& c, size_t maxBytes) {
    if (!c.value.is_string()) c.fail("must be a text, not " + Shown(c.value));
    const auto& text = c.value.get_ref<const std::string&>();
    // A NUL would end the text early in the zero-terminated fields that FieldReader::text fills,
    // so it is refused before conversion.
    if (text.find('\0') != std::string::npos) c.fail("holds a NUL character");
    const auto bytes = ToMacRoman(text);
    if (!bytes) c.fail("holds " + FirstForeignCharacter(text) + ", which Mac Roman cannot hold");
    // Measured after conversion, because the record stores Mac Roman: "é" is two bytes in UTF-8
    // but counts as one here.
    if (bytes->size() > maxBytes)
        c.fail("is " + std::to_string(bytes->size()) + " bytes long in Mac Roman; at most " + std::to_string(maxBytes) +
               " fit");
    return *bytes;
}

// Accepts a whole number or hexadecimal text for the complete word, or a list whose entries are
// combined with OR. An empty list therefore gives 0, and naming a flag twice changes nothing.
SInt32 ReadFlagWord(const Cursor& c, std::span<const Named> table) {
    if (!c.value.is_array()) return ReadInteger<SInt32>(c);
    // Collected unsigned so that bit 31 can be set like the others; the cast at the end keeps the
    // bit pattern.
    uint32_t word = 0;
    for (size_t i = 0; i < c.value.size(); ++i) {
        const Cursor bit = c.at(i, c.value[i]);
        if (!bit.value.is_string())
            bit.fail("must be the name of a flag or a hexadecimal text, not " + Shown(bit.value));
        const auto& text = bit.value.get_ref<const std::string&>();
        const Named* found = nullptr;
        for (const Named& n : table)
            if (text == n.name) found = &n;
        if (found) {
            word |= static_cast<uint32_t>(found->value);
        } else if (const auto v = ParseHex(text)) {
            // A hexadecimal entry may hold several bits at once: "0x6" sets both 0x2 and 0x4. This
            // is how a list can carry bits that have no name in the table.
            if (*v > 0xFFFFFFFFu) bit.fail(Quoted(text) + " is out of range (at most 0xFFFFFFFF)");
            word |= static_cast<uint32_t>(*v);
        } else {
            bit.fail("unknown flag " + Quoted(text) + " (known: " + KnownNames(table) + ")");
        }
    }
    return static_cast<SInt32>(word);
}

SInt32 ReadCode(const Cursor& c, std::span<const Named> table, const char* what) {
    if (c.value.is_string()) {
        const auto& text = c.value.get_ref<const std::string&>();
        for (const Named& n : table)
            if (text == n.name) return n.value;
        // A text that is neither a known name nor hexadecimal is refused here, where the known
        // names can be listed. Hexadecimal text goes on to ReadInteger, as do plain numbers, so
        // codes outside the table are accepted.
        if (!ParseHex(text))
            c.fail("unknown " + std::string(what) + " " + Quoted(text) + " (known: " + KnownNames(table) + ")");
    }
    return ReadInteger<SInt32>(c);
}

// The value must already be known to be a text, since get_ref throws the JSON library's own
// exception for another type, without the field's path. FieldReader::time checks this before each
// call.
LongDateTime ReadTimeText(const Cursor& c) {
    const auto& text = c.value.get_ref<const std::string&>();
    const auto seconds = ParseLongDateTime(text);
    if (!seconds)
        c.fail(Quoted(text) + " is not a date and time of the form YYYY-MM-DD HH:MM:SS (or YYYY-MM-DDTHH:MM:SS)");
    return *seconds;
}

// A clock given in hertz that does not fit is offered in megahertz, unless
// that figure would itself be read as hertz (a clock of a terahertz or more).
std::string ClockHint(const Json& given) {
    const double hertz = given.is_number() ? given.get<double>() : 0;
    // 2500000000 does not fit 32 signed bits and is offered as 2500. The bounds also keep huge
    // numbers away from llround, whose result would be unspecified if it did not fit.
    const long long megahertz = hertz >= 1e6 && hertz < 1e12 ? std::llround(hertz / 1e6) : 0;
    // The upper limit is tested again after rounding: 999999999999 hertz is below 1e12 but rounds
    // to 1000000 megahertz, which would be read as hertz. In that case, and for a negative number,
    // the fixed example is given.
    const std::string example =
        megahertz > 0 && megahertz < 1000000 ? std::to_string(megahertz) : std::string("1250 for 1.25 GHz");
    return "; give the clock in megahertz, as " + example + " (values below 1000000 count megahertz)";
}

// Reads the fields of one JSON object; the record is zero beforehand, so a
// field that is not given stays zero. finish() refuses fields it was not
// asked for.
class FieldReader {
public:
    // Refusing other JSON types here lets the methods look up fields without checking again, and
    // gives a message with the path.
    explicit FieldReader(const Cursor& c) : c_(c) {
        if (!c.value.is_object()) c.fail("must be an object, not " + Shown(c.value));
    }

    // Marks the key as known even when it is absent, so finish() judges by what was asked for.
    // Nothing returned means that the field was not given, and the callers then leave the record
    // as it was.
    std::optional<Cursor> take(const std::string& key) {
        known_.insert(key);
        const auto it = c_.value.find(key);
        if (it == c_.value.end()) return std::nullopt;
        return c_.at(key, *it);
    }
    // Unlike take(), this does not mark the key as known; a field that is merely tested here is
    // still refused by finish().
    bool has(const std::string& key) const { return c_.value.contains(key); }
    const Cursor& cursor() const { return c_; }

    // Refuses, before anything is read, the fields that are none of these,
    // so that a misspelt field is named rather than reported missing.
    void only(std::initializer_list<const char*> keys) {
        // The keys stay known afterwards, so a later finish() no longer reports one of them that
        // was allowed but not taken.
        known_.insert(keys.begin(), keys.end());
        finish();
    }

    void finish() const {
        // Call this after the last take(): a field that is taken later would be refused here as
        // unknown.
        for (const auto& [key, v] : c_.value.items())
            if (!known_.contains(key)) c_.at(key, v).fail("unknown field");
    }

    template <typename T>
    void integer(const std::string& key, BE<T>& field) {
        if (auto c = take(key)) field = ReadInteger<T>(*c);
    }
    // A code that people read in hexadecimal (processor types, versions).
    void hex(const std::string& key, BE<SInt32>& field) { integer(key, field); }
    // A processor clock: hertz, or megahertz below 1000000, which is what a
    // clock of 2.15 GHz or more must be given in to fit 32 bits.
    void clock(const std::string& key, BE<SInt32>& field) {
        // The same as integer() apart from the advice. The number is stored as given, in hertz or
        // megahertz, without conversion.
        if (auto c = take(key)) field = ReadInteger<SInt32>(*c, ClockHint);
    }
    void real(const std::string& key, BE<float>& field) {
        if (auto c = take(key)) field = ReadReal(*c);
    }
    void flags(const std::string& key, BE<SInt32>& field, std::span<const Named> table) {
        if (auto c = take(key)) field = ReadFlagWord(*c, table);
    }
    void code(const std::string& key, BE<SInt32>& field, std::span<const Named> table, const char* what) {
        if (auto c = take(key)) field = ReadCode(*c, table, what);
    }
    template <size_t N>
    void text(const std::string& key, char (&field)[N]) {
        if (auto c = take(key)) {
            // One byte less than the field, so that a zero byte always ends the text. The whole
            // field is cleared before the copy, which leaves no old bytes behind a shorter text.
            const std::string bytes = ReadMacRoman(*c, N - 1);
            std::memset(field, 0, N);
            std::memcpy(field, bytes.data(), bytes.size());
        }
    }
    // A time: a count of seconds since 1904, a "YYYY-MM-DD HH:MM:SS" text,
    // or both in {"seconds": ..., "local": ...}, which must then agree.
    void time(const std::string& key, BE<SInt64>& field) {
        auto c = take(key);
        if (!c) return;
        if (c->value.is_string()) {
            field = ReadTimeText(*c);
            return;
        }
        if (!c->value.is_object()) {
            field = ReadInteger<SInt64>(*c);
            return;
        }
        // A reader of its own for the object form, so that a misspelt field inside is named with
        // its full path, such as "startTime.secnds".
        FieldReader sub(*c);
        const auto seconds = sub.take("seconds");
        const auto local = sub.take("local");
        sub.finish();
        if (!seconds && !local) c->fail("give seconds or local");
        // Checked even when seconds is given, because the comparison below also reads local
        // through ReadTimeText, which needs a text.
        if (local && !local->value.is_string()) local->fail("must be a text, not " + Shown(local->value));
        const LongDateTime value = seconds ? ReadInteger<SInt64>(*seconds) : ReadTimeText(*local);
        // The two forms are compared as seconds, so "T" or a space between date and time makes no
        // difference. The field is set only after they agree.
        if (seconds && local && ReadTimeText(*local) != value)
            local->fail(Quoted(local->value.get<std::string>()) + " is not the time of " + std::to_string(value) +
                        " seconds (" + FormatLongDateTime(value).value_or("out of the years 1 to 9999") + ")");
        field = value;
    }
    template <typename F>
    void object(const std::string& key, F&& fields) {
        // The callback runs only when the object is given, so values it sets by itself, such as
        // the version in ReadNode, are not set for an absent one. The nested reader checks for
        // unknown fields on its own.
        if (auto c = take(key)) {
            FieldReader sub(*c);
            fields(sub);
            sub.finish();
        }
    }

private:
    Cursor c_;
    std::set<std::string, std::less<>> known_;
};

// ---------------------------------------------------------------------------
// Writing: the same fields, in the same order, into a JSON object

Json RealValue(float f) {
    if (std::isnan(f)) return "nan";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    // The shortest text that reads back as the same float, so 0.35 prints
    // as 0.35 and not as the double nearest to the float.
    char text[32];
    // to_chars for a float gives the fewest digits that identify it, and reading those as a double
    // gives the value that prints the same way. Widening the float directly would give
    // 0.3499999940395355 for 0.35.
    const auto end = std::to_chars(text, text + sizeof text, f).ptr;
    double d = 0;
    std::from_chars(text, end, d);
    // Going through a double may round differently from reading a float directly, so the result is
    // checked; if it does not lead back to f, the exact widened value is used.
    return static_cast<float>(d) == f ? d : static_cast<double>(f);
}

// Gives one entry for each bit that is set, lowest first, so no bit is lost: one without a name
// appears as hexadecimal text, bit 5 as "0x00000020". ReadFlagWord accepts both kinds of entry.
Json FlagList(SInt32 word, std::span<const Named> table) {
    Json out = Json::array();
    const auto bits = static_cast<uint32_t>(word);
    for (int b = 0; b < 32; ++b) {
        const uint32_t bit = uint32_t(1) << b;
        if (!(bits & bit)) continue;
        const Named* found = nullptr;
        for (const Named& n : table)
            if (static_cast<uint32_t>(n.value) == bit) found = &n;
        out.push_back(found ? Json(found->name) : Json(Hex(bit, 8)));
    }
    return out;
}

Json TimeValue(LongDateTime seconds) {
    Json out = Json::object();
    out["seconds"] = seconds;
    // Left out when the time cannot be written as a date. The seconds are there in any case, and
    // FieldReader::time accepts them alone.
    if (const auto local = FormatLongDateTime(seconds)) out["local"] = *local;
    return out;
}

// Has methods of the same names and arguments as FieldReader, so that VisitStatus and
// VisitProperties compile with either. A new kind of field needs a method in both classes.
class FieldWriter {
public:
    Json out = Json::object();

    template <typename T>
    void integer(const std::string& key, const BE<T>& field) {
        out[key] = field.get();
    }
    // Through the unsigned 32-bit type, because widening a negative code directly would extend its
    // sign: -1 is written as 0xFFFFFFFF, which FieldReader::hex can read back, and not with
    // sixteen digits.
    void hex(const std::string& key, const BE<SInt32>& field) { out[key] = Hex(static_cast<UInt32>(field.get())); }
    void clock(const std::string& key, const BE<SInt32>& field) { integer(key, field); }
    void real(const std::string& key, const BE<float>& field) { out[key] = RealValue(field.get()); }
    void flags(const std::string& key, const BE<SInt32>& field, std::span<const Named> table) {
        out[key] = FlagList(field.get(), table);
    }
    // The unnamed last argument is there to match FieldReader::code, which uses it in its
    // messages. A code that is not in the table is written as a plain number, and ReadCode accepts
    // that.
    void code(const std::string& key, const BE<SInt32>& field, std::span<const Named> table, const char*) {
        for (const Named& n : table)
            if (n.value == field.get()) {
                out[key] = n.name;
                return;
            }
        out[key] = field.get();
    }
    template <size_t N>
    void text(const std::string& key, const char (&field)[N]) {
        // The size is passed along so that reading can be bounded by the field itself.
        out[key] = FieldToUtf8(field, N);
    }
    void time(const std::string& key, const BE<SInt64>& field) { out[key] = TimeValue(field.get()); }
    template <typename F>
    void object(const std::string& key, F&& fields) {
        FieldWriter sub;
        fields(sub);
        out[key] = std::move(sub.out);
    }
};

// ---------------------------------------------------------------------------
// The fields of the records, once for both directions

template <typename V, typename S>
void VisitStatus(V& v, S& s) {
    // V is a FieldReader or a FieldWriter, and for writing S is const. The key texts are the
    // format that descriptions use, so changing one makes existing descriptions fail with an
    // unknown field. When reading, the order of the calls decides which of several bad fields is
    // reported first.
    v.flags("flags", s.flags, kStatusFlags);
    v.integer("machineType", s.machineType);
    v.hex("cpuType", s.cpuType);
    v.hex("osVersion", s.osVersion);
    v.real("load", s.load);
    v.integer("freeMem", s.freeMem);
    v.real("mflops", s.mflops);
    v.integer("numProcessors", s.numProcessors);
    v.clock("processorClockSpeed", s.processorClockSpeed);
    v.integer("logicalRAMSize", s.logicalRAMSize);
    v.integer("freeDiskSpace", s.freeDiskSpace);
    v.real("peakFloatMFlops", s.peakFloatMFlops);
    v.real("peakDoubleMFlops", s.peakDoubleMFlops);
    v.real("peakVectorFloatMFlops", s.peakVectorFloatMFlops);
    v.integer("physicalRAMSize", s.physicalRAMSize);
    v.time("timeStamp", s.timeStamp);
    v.hex("veskoVersion", s.veskoVersion);
    v.integer("userIdleTicks", s.userIdleTicks);
}

template <typename V, typename P>
void VisitProperties(V& v, P& p) {
    // As with VisitStatus, a field added here is read and written at once, while one left out is
    // refused in a description and missing from the output.
    v.flags("flags", p.flags, kPropertiesFlags);
    v.time("startTime", p.startTime);
    v.text("subdirectoryS", p.subdirectoryS);
    v.code("jobType", p.jobType, kJobTypes, "job type");
    v.integer("nodesPerBox", p.nodesPerBox);
    v.integer("portNumber", p.portNumber);
    v.text("commandLineArguments", p.commandLineArguments);
    v.integer("priority", p.priority);
    v.integer("jobID", p.jobID);
    v.code("jobState", p.jobState, kJobStates, "job state");
    v.integer("maximumExecutionDuration", p.maximumExecutionDuration);
    v.integer("pid", p.pid);
    // The nested visitor takes auto& because sub is a FieldReader in one direction and a
    // FieldWriter in the other; the same goes for autoRetrieve below.
    v.object("psn", [&](auto& sub) {
        sub.integer("highLongOfPSN", p.psn.highLongOfPSN);
        sub.integer("lowLongOfPSN", p.psn.lowLongOfPSN);
    });
    v.time("submissionTime", p.submissionTime);
    v.time("measuredStartTime", p.measuredStartTime);
    v.time("measuredEndTime", p.measuredEndTime);
    v.text("proxyAddress", p.proxyAddress);
    v.integer("postLaunchEventFlags", p.postLaunchEventFlags);
    v.integer("memoryUsage", p.memoryUsage);
    v.integer("jobQueueType", p.jobQueueType);
    v.integer("queuedJobID", p.queuedJobID);
    v.text("emailAddress", p.emailAddress);
    v.text("userInfo", p.userInfo);
    v.object("autoRetrieve", [&](auto& sub) {
        sub.integer("mode", p.autoRetrieve.mode);
        sub.integer("index", p.autoRetrieve.index);
        sub.integer("jobID", p.autoRetrieve.jobID);
    });
    v.text("jobName", p.jobName);
}

// ---------------------------------------------------------------------------
// Node entries

// One node entry: a name, an acquire entry or a grid entry, its address and
// flags, and (for the nodes of the node list) its status report.
void ReadNode(const Cursor& c, NodeStruct& node, StatusStruct* status) {
    // Cleared first, as fields that are not given are left untouched by the reader. The status
    // record is not cleared here: ReadJobDescription hands over one that is already zero.
    node = ZeroRecord<NodeStruct>();
    FieldReader r(c);
    // A misspelt field is named before the entry's kind is asked for.
    if (status)
        r.only({"name", "nodeAcquire", "grid", "ipAddr", "flags", "status"});
    else
        r.only({"name", "nodeAcquire", "grid", "ipAddr", "flags"});
    // Exactly one kind may be given, since all three describe the same part of the entry. Of the
    // three reads that follow, only the one for the given kind then does anything.
    const int kinds = int(r.has("name")) + int(r.has("nodeAcquire")) + int(r.has("grid"));
    if (kinds != 1) c.fail("give exactly one of name, nodeAcquire or grid");
    r.text("name", node.n.name);
    r.object("nodeAcquire", [&](FieldReader& sub) {
        // Set by the code because descriptions have no version field; one that gives it is refused
        // as unknown. The grid case does the same.
        node.n.nodeAcquire.version = kNodeAcquireVersion;
        sub.integer("count", node.n.nodeAcquire.count);
        sub.flags("flags", node.n.nodeAcquire.flags, kAcquireFlags);
        // The record began as zeros, so the bit can only be set if flags was given. That is why
        // take() surely has a cursor here, which puts the field's path in the message.
        if (node.n.nodeAcquire.flags & kNodeAcquireFlagGrid)
            sub.take("flags")->fail("kNodeAcquireFlagGrid marks a grid entry; describe the node as grid");
    });
    r.object("grid", [&](FieldReader& sub) {
        node.n.grid.version = kNodeAcquireVersion;
        sub.integer("increment", node.n.grid.increment);
        sub.integer("firstIndex", node.n.grid.firstIndex);
        sub.integer("lastIndex", node.n.grid.lastIndex);
        sub.flags("flags", node.n.grid.flags, kAcquireFlags);
        // Added after the flags are read, so a grid is marked as such whether its description
        // lists the flag, leaves it out or gives no flags.
        node.n.grid.flags = node.n.grid.flags | kNodeAcquireFlagGrid;
    });
    r.text("ipAddr", node.ipAddr);
    r.integer("flags", node.flags);
    // Without a status record, as for a job's origin, a status field has already been refused by
    // the shorter list above.
    if (status) r.object("status", [&](FieldReader& sub) { VisitStatus(sub, *status); });
    r.finish();
}

// The reverse of ReadNode: the stored entry's type decides which one of the three kinds is
// written, and types other than acquire and grid are written as a name. The version is not
// written, since reading sets it.
Json DescribeNode(const NodeStruct& node, const StatusStruct* status) {
    FieldWriter w;
    switch (GetNodeStructType(&node)) {
        case kNodeStructTypeAcquire:
            w.object("nodeAcquire", [&](FieldWriter& sub) {
                sub.integer("count", node.n.nodeAcquire.count);
                sub.flags("flags", node.n.nodeAcquire.flags, kAcquireFlags);
            });
            break;
        case kNodeStructTypeGrid:
            w.object("grid", [&](FieldWriter& sub) {
                sub.integer("increment", node.n.grid.increment);
                sub.integer("firstIndex", node.n.grid.firstIndex);
                sub.integer("lastIndex", node.n.grid.lastIndex);
                sub.flags("flags", node.n.grid.flags, kAcquireFlags);
            });
            break;
        default: w.text("name", node.n.name); break;
    }
    w.text("ipAddr", node.ipAddr);
    w.integer("flags", node.flags);
    if (status) w.object("status", [&](FieldWriter& sub) { VisitStatus(sub, *status); });
    // A member of a local object is not moved on return by itself, so without std::move the whole
    // JSON object would be copied.
    return std::move(w.out);
}

// ---------------------------------------------------------------------------
// Files

void ReadFile(const Cursor& c, FSSpec& file) {
    file = ZeroRecord<FSSpec>();
    FieldReader r(c);
    r.only({"name", "vRefNum", "parID"});
    const auto name = r.take("name");
    if (!name) c.fail("a file needs a name");
    // An FSSpec name is a Pascal string of 64 bytes: the length byte and up to 63 characters. The
    // limit also means that the size always fits the length byte.
    const std::string bytes = ReadMacRoman(*name, 63);
    file.name[0] = static_cast<unsigned char>(bytes.size());
    std::memcpy(file.name + 1, bytes.data(), bytes.size());
    r.integer("vRefNum", file.vRefNum);
    r.integer("parID", file.parID);
    r.finish();
}

Json DescribeFile(const FSSpec& file) {
    Json out = Json::object();
    out["name"] = ToUtf8(file.name + 1, jobs::FileNameLength(file));
    out["vRefNum"] = file.vRefNum.get();
    out["parID"] = file.parID.get();
    return out;
}

// What saving a job gives in its header flags: kJobFlagFlattened always,
// and kJobFlagExtendedNodes once the job has had a node list.
SInt32 SavedJobFlags(bool extendedNodes) { return kJobFlagFlattened | (extendedNodes ? kJobFlagExtendedNodes : 0); }

// Follows where the parser stands, so that a field given twice can be named
// by its path ("nodes[1].ipAddr").
class DuplicateFieldCheck {
public:
    // The JSON parser calls this for each event while it reads. The check has to happen here
    // because a finished JSON object holds each key once, so a repeated one would no longer be
    // visible.
    bool operator()(int, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        switch (event) {
            // The element is counted in the enclosing list before the new frame is pushed, so the
            // path of a refusal for depth already has the right index. The depth test comes before
            // the push, so at most kMaxDescriptionDepth frames are ever held.
            case Event::object_start:
            case Event::array_start:
                countElement();
                // Refused before anything deeper is read or built.
                if (frames_.size() >= kMaxDescriptionDepth)
                    throw DescriptionError(Excerpt(path()), "lists and objects nest deeper than " +
                                                                std::to_string(kMaxDescriptionDepth) + " levels");
                frames_.push_back({event == Event::object_start, {}, {}, 0});
                break;
            case Event::object_end:
            case Event::array_end: frames_.pop_back(); break;
            // Plain values count as list elements here; lists and objects were counted when they
            // began, so their end events must not count them again.
            case Event::value: countElement(); break;
            case Event::key: {
                Frame& top = frames_.back();
                const auto& key = parsed.get_ref<const std::string&>();
                top.key = FieldName(key);
                // The set compares full keys, while the name shown may be cut short: two long keys
                // that differ only near the end are not taken for duplicates.
                if (!top.keys.insert(key).second) throw DescriptionError(path(), "given twice");
                break;
            }
        }
        // True tells the parser to keep the value; this check refuses by throwing and never drops
        // anything.
        return true;
    }

private:
    // One list or object that is still open. The innermost is last in frames_, and the events of
    // the parser push and pop them in pairs.
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string key;  // in an object: the field being read, as a message names it
        size_t elements;  // in a list: the elements begun so far
    };

    // Does nothing at the top level, where no frame is open, or inside an object, where the key
    // already tells the place.
    void countElement() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
    }
    // Indexes start at 0 and elements counts those begun, hence the minus one. An object at
    // "nodes", a list with two elements begun and an object at "ipAddr" give "nodes[1].ipAddr".
    std::string path() const {
        std::string out;
        for (const Frame& f : frames_)
            out += f.object ? (out.empty() ? "" : ".") + f.key : "[" + std::to_string(f.elements - 1) + "]";
        return out;
    }

    std::vector<Frame> frames_;
};

}  // namespace

// ---------------------------------------------------------------------------

Json ParseDescriptionText(const std::string& text) { return Json::parse(text, DuplicateFieldCheck()); }

namespace {

// The whole of a description file, or of standard input for "-", refused
// once it grows past kMaxDescriptionBytes (so /dev/zero is refused, not read
// until memory runs out).
std::string ReadDescriptionText(const std::string& path, const std::string& name) {
    int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(name + ": cannot be read: " + std::strerror(errno));
    // Closes the file on each way out, including the exceptions below. Standard input belongs to
    // the process and is left open.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{fd};
    struct stat st;
    // Opening a folder for reading succeeds and only read() would fail, so this gives a plainer
    // message.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) throw std::runtime_error(name + ": is a folder");
    // Returns the exception instead of throwing it, so that the throw stays visible at each use.
    // The shift by 20 turns bytes into megabytes.
    const auto tooLarge = [&] {
        return std::runtime_error(name + ": is larger than " + std::to_string(kMaxDescriptionBytes >> 20) +
                                  " MB, more than any job description holds");
    };
    if (S_ISREG(st.st_mode) && st.st_size > off_t(kMaxDescriptionBytes)) throw tooLarge();

    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has delivered nothing and is simply tried again; other
        // errors end the reading.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(name + ": cannot be read: " + std::strerror(errno));
        if (n == 0) break;
        // Tested before appending, so the text never grows past the limit. Pipes and devices need
        // this, as their size is not known beforehand.
        if (text.size() + size_t(n) > kMaxDescriptionBytes) throw tooLarge();
        text.append(buffer, size_t(n));
    }
    return text;
}

JobDescription ReadDescription(const std::string& path, const std::string& name) {
    // Outside the try block, because these errors already start with the name; the handlers below
    // add it to those that do not have it yet.
    const std::string text = ReadDescriptionText(path, name);
    try {
        return ReadJobDescription(ParseDescriptionText(text));
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 3, ..." (or a
        // number too large for any field) without its tag, and with no more
        // than a short piece of the text it quotes.
        std::string what = e.what();
        // The rfind from position 0 tests for a prefix, so a "] " is looked for as the end of the
        // tag only in messages that begin with one.
        if (const size_t tag = what.find("] "); what.rfind("[json.exception", 0) == 0 && tag != std::string::npos)
            what.erase(0, tag + 2);
        // Shortens what stands between the first and the last quote mark and keeps the marks. With
        // a single mark both positions are equal and the message stays as it is.
        if (const size_t start = what.find('\''); start != std::string::npos) {
            const size_t end = what.rfind('\'');
            if (end > start) what.replace(start + 1, end - start - 1, Excerpt(what.substr(start + 1, end - start - 1)));
        }
        throw std::runtime_error(name + ": not JSON: " + Excerpt(what, 200));
    } catch (const DescriptionError& e) {
        throw std::runtime_error(name + ": " + e.what());
    }
}

}  // namespace

JobDescription ReadDescriptionFile(const std::string& path) {
    const std::string name = path == "-" ? "standard input" : path;
    try {
        // Wrapped as a whole, so that running out of memory while reading, parsing or building the
        // records ends in the same kind of message, with the name in front.
        return ReadDescription(path, name);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(name + ": out of memory");
    }
}

// Throws DescriptionError at the first problem and then returns nothing, so a caller never sees a
// half-filled description. Repeated fields can no longer be seen in a parsed value;
// ParseDescriptionText has to catch them before.
JobDescription ReadJobDescription(const Json& description) {
    // The empty path means that top-level fields are named without a prefix, as "files" and not
    // ".files".
    const Cursor root{description, ""};
    if (!description.is_object()) root.fail("a job description must be a JSON object, not " + Shown(description));
    FieldReader r(root);
    JobDescription d;

    r.object("document", [&](FieldReader& sub) {
        if (auto c = sub.take("id")) d.id = ReadInteger<SInt32>(*c);
        if (auto c = sub.take("flags")) d.documentFlags = ReadInteger<SInt32>(*c);
    });

    if (auto c = r.take("files")) {
        if (!c->value.is_array()) c->fail("must be a list of files, not " + Shown(c->value));
        for (size_t i = 0; i < c->value.size(); ++i) {
            // The zero record is added first and then filled in place; if reading it fails, the
            // exception discards the list along with d.
            d.files.push_back(ZeroRecord<FSSpec>());
            ReadFile(c->at(i, c->value[i]), d.files.back());
        }
    }

    if (auto c = r.take("origin")) ReadNode(*c, d.origin, nullptr);

    if (auto c = r.take("nodes")) {
        if (!c->value.is_array()) c->fail("must be a list of nodes, not " + Shown(c->value));
        // Checked before the first node is read. Indexes start at 0, so the element at
        // kMaxJobNodes is the first one too many, and the message points at it.
        if (c->value.size() > size_t(kMaxJobNodes))
            c->at(size_t(kMaxJobNodes), c->value[kMaxJobNodes])
                .fail("a job holds at most " + std::to_string(kMaxJobNodes) + " nodes");
        for (size_t i = 0; i < c->value.size(); ++i) {
            d.nodes.push_back(ZeroRecord<NodeExtendedStruct>());
            ReadNode(c->at(i, c->value[i]), d.nodes.back().na, &d.nodes.back().extra.status);
        }
    }

    if (auto c = r.take("properties")) {
        // A properties object without fields still gives the job a record, all zeros, which is
        // different from leaving properties out.
        auto p = ZeroRecord<JobPropertiesStruct>();
        FieldReader sub(*c);
        VisitProperties(sub, p);
        sub.finish();
        d.properties = p;
    }

    // What show reports about the stored job's shape. It follows from the
    // nodes, except that a job whose nodes were all removed keeps the shape
    // that holds status reports; a description may say so, but cannot
    // otherwise change it.
    const bool hasNodes = !d.nodes.empty();
    // Stays without a value unless flags or keepsStatusReports is given, so that the second can be
    // compared with the first and the default can be told from a choice.
    std::optional<bool> extended;
    if (auto c = r.take("flags")) {
        const SInt32 given = ReadFlagWord(*c, kJobFlags);
        // With nodes, the one accepted word has both kJobFlagFlattened and kJobFlagExtendedNodes.
        // Without nodes, kJobFlagFlattened alone is accepted as well, and whether the second flag
        // is there becomes the answer.
        if (given == SavedJobFlags(hasNodes) || (!hasNodes && given == SavedJobFlags(true))) {
            extended = (given & kJobFlagExtendedNodes) != 0;
        } else if (hasNodes) {
            c->fail("a job with nodes is saved with flags " + FlagList(SavedJobFlags(true), kJobFlags).dump() +
                    "; they follow from its nodes and cannot be chosen");
        } else {
            c->fail("a job without nodes is saved with flags " + FlagList(SavedJobFlags(false), kJobFlags).dump() +
                    ", or " + FlagList(SavedJobFlags(true), kJobFlags).dump() +
                    " when its nodes were removed; other flags cannot be chosen");
        }
    }
    // Says the same as kJobFlagExtendedNodes in flags. Either may be given alone, and if both are
    // they must agree.
    if (auto c = r.take("keepsStatusReports")) {
        if (!c->value.is_boolean()) c->fail("must be true or false, not " + Shown(c->value));
        const bool keeps = c->value.get<bool>();
        if (hasNodes && !keeps) c->fail("a job with nodes always keeps their status reports");
        if (extended && *extended != keeps)
            c->fail(*extended ? "must be true, as flags hold kJobFlagExtendedNodes"
                              : "must be false, as flags lack kJobFlagExtendedNodes");
        extended = keeps;
    }
    // Stays false for a job with nodes, whatever was given, as its nodes alone decide the shape.
    // Without nodes and without a statement it is false too.
    d.emptyExtendedNodeList = !hasNodes && extended.value_or(false);
    r.finish();
    return d;
}

// Writes the same top-level fields that ReadJobDescription takes. The id and the document's flags
// are passed in because they are kept beside the job in its document, not in the job's records.
Json DescribeJob(JobHandle job, SInt32 id, SInt32 documentFlags) {
    const StoredJob stored = ReadJobRecords(job);
    Json out = Json::object();
    out["document"] = {{"id", id}, {"flags", documentFlags}};
    out["flags"] = FlagList(stored.flags, kJobFlags);
    out["keepsStatusReports"] = (stored.flags & kJobFlagExtendedNodes) != 0;

    Json files = Json::array();
    for (const FSSpec& file : stored.files) files.push_back(DescribeFile(file));
    out["files"] = std::move(files);

    // No status is passed for the origin, so none is written, just as ReadNode refuses one there.
    out["origin"] = DescribeNode(stored.origin, nullptr);

    Json nodes = Json::array();
    for (const StoredNode& node : stored.nodes) nodes.push_back(DescribeNode(node.entry, &node.extra.status));
    out["nodes"] = std::move(nodes);

    // Left out for a job without the record, instead of written as zeros, so that reading the
    // result does not give the job properties it did not have.
    if (stored.properties) {
        FieldWriter w;
        VisitProperties(w, *stored.properties);
        out["properties"] = std::move(w.out);
    }
    return out;
}

}  // namespace vesko::jobtool
