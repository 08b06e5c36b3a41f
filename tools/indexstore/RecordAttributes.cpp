/*
 * Builds the name-sorted list of typed facts that a record has, and writes and orders the values
 * of such facts. RecordAttributes makes the list afresh at each call and RecordAttribute searches
 * that same list, so the two agree on what a record has. ValueText and CompareValues go through a
 * fact's elements with One and CompareOne, which read texts or numbers according to the kind.
 */
#include "tools/indexstore/RecordAttributes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "tools/common/ShownText.h"
#include "tools/indexstore/Matching.h"

namespace vesko::indexstore {
namespace {

using tools::Fact;
using tools::FactKind;

// The attributes that every record has apart from its facts.
constexpr std::array<std::string_view, 8> kRecordNames = {
    "kMDItemFSName",      "kMDItemDisplayName",       "kMDItemTextContent",      "kMDItemPath",
    "kMDItemContentType", "com_vesko_index_importer", "com_vesko_index_indexed", "com_vesko_index_host",
};

Fact Text(std::string_view name, std::string value) {
    Fact f;
    f.name = name;
    f.texts.push_back(std::move(value));
    return f;
}

std::string Number(double v, FactKind kind) {
    // A whole real loses its point, so 1250.0 gives 1250; fractions, and reals from 1e15 up, get
    // the shortest digits that read back as the same double.
    if (kind == FactKind::kInteger || (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15))
        return std::to_string(static_cast<long long>(v));
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    return ec == std::errc() ? std::string(text, end) : std::to_string(v);
}

std::string Date(double seconds) {
    // Floor rather than truncation keeps times before 1970 in their own second: -0.5 becomes -1,
    // which is 1969-12-31 23:59:59.
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return Number(seconds, FactKind::kReal);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return text;
}

std::string One(const Fact& f, std::size_t i, bool raw) {
    if (f.kind == FactKind::kText) return raw ? f.texts[i] : "\"" + tools::ShownText(f.texts[i], true) + "\"";
    if (f.kind == FactKind::kDate) return Date(f.numbers[i]);
    return Number(f.numbers[i], f.kind);
}

int CompareOne(const Fact& a, const Fact& b, std::size_t i) {
    if (a.kind == FactKind::kText && b.kind == FactKind::kText) {
        // The folded texts decide first and the bytes only separate those that fold alike, so
        // "Harbour" sorts before "harbour" and zero means identical texts.
        const auto fa = Fold(a.texts[i], true, true), fb = Fold(b.texts[i], true, true);
        if (int c = fa.compare(fb)) return c < 0 ? -1 : 1;
        if (int c = a.texts[i].compare(b.texts[i])) return c < 0 ? -1 : 1;
        return 0;
    }
    if (a.kind == FactKind::kText) return 1;  // numbers before texts, should one name hold both
    if (b.kind == FactKind::kText) return -1;
    return a.numbers[i] < b.numbers[i] ? -1 : a.numbers[i] > b.numbers[i] ? 1 : 0;
}

}  // namespace

bool IsAttributeName(std::string_view name) {
    // A field newly listed by RecordAttributes needs its name in kRecordNames too, or this returns
    // false for it.
    return std::find(kRecordNames.begin(), kRecordNames.end(), name) != kRecordNames.end() ||
           tools::FindFactName(name).has_value();
}

std::vector<Fact> RecordAttributes(const DocumentRecord& r) {
    std::vector<Fact> out;
    if (r.fsName) out.push_back(Text("kMDItemFSName", *r.fsName));
    if (r.displayName) out.push_back(Text("kMDItemDisplayName", *r.displayName));
    if (r.textContent) out.push_back(Text("kMDItemTextContent", *r.textContent));
    out.push_back(Text("kMDItemPath", r.path));
    if (!r.contentType.empty()) out.push_back(Text("kMDItemContentType", r.contentType));
    if (!r.importer.empty()) out.push_back(Text("com_vesko_index_importer", r.importer));
    if (r.indexedAt != 0) {
        Fact f;
        f.name = "com_vesko_index_indexed";
        f.kind = FactKind::kDate;
        f.numbers.push_back(double(r.indexedAt));
        out.push_back(std::move(f));
    }
    if (!r.host.empty()) out.push_back(Text("com_vesko_index_host", r.host));
    // The record's own fields are already in the list, so a fact repeating one of their names is
    // dropped, as is a second fact of the same name.
    for (const auto& f : r.facts)
        if (f.size() > 0 && std::none_of(out.begin(), out.end(), [&](const Fact& o) { return o.name == f.name; }))
            out.push_back(f);
    std::sort(out.begin(), out.end(), [](const Fact& a, const Fact& b) { return a.name < b.name; });
    return out;
}

std::optional<Fact> RecordAttribute(const DocumentRecord& record, std::string_view name) {
    for (auto& f : RecordAttributes(record))
        if (f.name == name) return std::move(f);
    return std::nullopt;
}

std::string ValueText(const Fact& f, ValueForm form) {
    const bool raw = form == ValueForm::kRaw;
    // Raw reaches One only for a single value; list elements stay quoted in every form. An empty
    // list still gets its parentheses.
    if (!f.list) return f.size() > 0 ? One(f, 0, raw) : "(null)";
    if (form == ValueForm::kLine) {
        std::string out = "(";
        for (std::size_t i = 0; i < f.size(); ++i) out += (i ? ", " : "") + One(f, i, false);
        return out + ")";
    }
    std::string out = "(\n";
    for (std::size_t i = 0; i < f.size(); ++i) out += "    " + One(f, i, false) + (i + 1 < f.size() ? ",\n" : "\n");
    return out + ")";
}

int CompareValues(const Fact& a, const Fact& b) {
    // The first differing element decides; when the shared ones tie, the shorter value sorts
    // first, as (1, 2) before (1, 2, 3).
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = CompareOne(a, b, i)) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace vesko::indexstore
