// The searches of the search page. See ServeSearch.h.
#include "tools/index/ServeSearch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "tools/indexstore/Query.h"
#include "tools/indexstore/RecordJson.h"

namespace vesko::serve {

namespace indexstore = vesko::indexstore;
using Json = nlohmann::ordered_json;

// Turns the URL parameters of a search into a checked request, runs it over the index store and
// shapes the result as JSON. ParseSearchRequest checks the values, RunSearch parses the query,
// joins the facet filters to it, counts, then fetches one page, and SearchJson and FacetsJson each
// write their part of the result. The table here is shared by parsing, narrowing, URL building and
// counting, so a new row reaches all four. Its order is also that of the parameters in a URL, and
// the parameter "year" gets a date range where the others get a text comparison.
const std::vector<FacetKind>& FacetKinds() {
    static const std::vector<FacetKind> kinds{
        {"state", "com_vesko_job_state", "State"},
        {"library", "com_vesko_job_library", "Library"},
        {"year", "com_vesko_job_submitted", "Year of submission"},
        {"node", "com_vesko_job_node_names", "Nodes"},
    };
    return kinds;
}

namespace {

// These words must stay the ones ParseSearchRequest accepts, since SearchUrl writes them into
// links that come back through it.
const char* SortName(SortOrder s) {
    switch (s) {
        case SortOrder::kDate: return "date";
        case SortOrder::kName: return "name";
        case SortOrder::kPath: return "path";
    }
    return "date";
}

// Null means the parameter is absent, while one given without a value yields an empty string. The
// pointer leads into `p` and lasts only as long as its entry.
const std::string* First(const Parameters& p, const std::string& name) {
    auto it = p.find(name);
    return it == p.end() ? nullptr : &it->second;
}

// The store's order of a page for the search's sort.
indexstore::RecordOrder OrderOf(SortOrder sort) {
    switch (sort) {
        case SortOrder::kPath: return {indexstore::RecordOrder::By::kPath, ""};
        case SortOrder::kName: return {indexstore::RecordOrder::By::kName, "com_vesko_job_name"};
        case SortOrder::kDate: break;
    }
    // kDate leaves the switch and ends here: newest first, by submission.
    return {indexstore::RecordOrder::By::kNewest, "com_vesko_job_submitted"};
}

// The fact `fact` is the text `value` (one of its values, for a list).
indexstore::QueryNode TextFactIs(const char* fact, const std::string& value) {
    indexstore::QueryNode n;
    n.kind = indexstore::QueryNode::Kind::kFact;
    n.fact = fact;
    n.factKind = tools::FactKind::kText;
    n.op = indexstore::CompareOp::kEqual;
    // The comparison takes a pattern, so the value is escaped to stand for its own characters.
    n.pattern = indexstore::EscapePattern(value);
    return n;
}

indexstore::QueryNode DateFactIs(const char* fact, indexstore::CompareOp op, double seconds) {
    indexstore::QueryNode n;
    n.kind = indexstore::QueryNode::Kind::kFact;
    n.fact = fact;
    n.factKind = tools::FactKind::kDate;
    n.op = op;
    n.number = seconds;
    return n;
}

// Seconds since 1970 at the start of 1 January, in UTC because timegm ignores the local time zone.
// For 2005, tm_year is 105 and the result 1104537600. The month stays 0, January, but the day must
// be set: day 0 would mean 31 December of the year before.
double StartOfYear(int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;
    return double(timegm(&tm));
}

// The query with the facets' filters as comparisons of their facts, so
// that the store finds only what they keep.
indexstore::QueryNode Narrowed(indexstore::QueryNode query, const SearchRequest& request) {
    std::vector<indexstore::QueryNode> all;
    // A query that matches everything adds no condition, so it is dropped and the filters stand
    // alone.
    if (query.kind != indexstore::QueryNode::Kind::kAll) all.push_back(std::move(query));
    for (const auto& kind : FacetKinds()) {
        auto chosen = request.filters.find(kind.parameter);
        if (chosen == request.filters.end()) continue;
        if (std::string_view(kind.parameter) == "year") {
            // std::stoi throws on text that is no number, so a request built without
            // ParseSearchRequest must keep the same rule.
            const int year = std::stoi(chosen->second);  // checked by ParseSearchRequest
            // A half-open range: 2005 becomes at least 1104537600 and less than 1136073600, so the
            // last fraction of a second of December counts and the first moment of 2006 does not.
            all.push_back(DateFactIs(kind.fact, indexstore::CompareOp::kGreaterEqual, StartOfYear(year)));
            all.push_back(DateFactIs(kind.fact, indexstore::CompareOp::kLess, StartOfYear(year + 1)));
        } else {
            all.push_back(TextFactIs(kind.fact, chosen->second));
        }
    }
    if (all.empty()) return indexstore::QueryNode{};
    if (all.size() == 1) return std::move(all.front());
    return indexstore::AllOf(std::move(all));
}

}  // namespace

// Absent or empty parameters leave the defaults, unknown names are ignored, and the first bad
// value throws.
SearchRequest ParseSearchRequest(const Parameters& p) {
    SearchRequest r;
    if (const auto* q = First(p, "q")) {
        if (q->size() > kMaxQueryBytes)
            throw BadRequest("the query is longer than " + std::to_string(kMaxQueryBytes) + " bytes");
        r.query = *q;
    }
    if (const auto* s = First(p, "sort")) {
        if (*s == "date" || s->empty())
            r.sort = SortOrder::kDate;
        else if (*s == "name")
            r.sort = SortOrder::kName;
        else if (*s == "path")
            r.sort = SortOrder::kPath;
        else
            throw BadRequest("sort must be date, name or path");
    }
    if (const auto* page = First(p, "page"); page && !page->empty()) {
        int64_t n = 0;
        auto [end, ec] = std::from_chars(page->data(), page->data() + page->size(), n);
        // from_chars stops at the first character it cannot use, so "12x" would pass as 12 without
        // the check that the whole value was read. A number too large for int64_t is refused
        // through `ec`.
        if (ec != std::errc() || end != page->data() + page->size() || n < 1 || n > kMaxPage)
            throw BadRequest("page must be a number from 1 to " + std::to_string(kMaxPage));
        r.page = n;
    }
    for (const auto& kind : FacetKinds()) {
        const auto* v = First(p, kind.parameter);
        if (!v || v->empty()) continue;
        if (v->size() > kMaxQueryBytes)
            throw BadRequest(std::string(kind.parameter) + " is longer than " + std::to_string(kMaxQueryBytes) +
                             " bytes");
        if (std::string_view(kind.parameter) == "year") {
            int year = 0;
            auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), year);
            if (ec != std::errc() || end != v->data() + v->size() || year < 1 || year > 9999)
                throw BadRequest("year must be a year from 1 to 9999");
        }
        // The text is kept as given, not the parsed number, so Narrowed parses the year again.
        r.filters[kind.parameter] = *v;
    }
    return r;
}

std::string PercentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned so that `c >> 4` stays within 0 to 15; a negative char would
    // index outside `hex`. UTF-8 text is encoded byte by byte, "é" becoming "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string SearchUrl(const std::string& endpoint, const SearchRequest& r) {
    std::string out = endpoint;
    char sep = '?';
    auto add = [&](const std::string& name, const std::string& value) {
        out += sep;
        out += name + "=" + PercentEncoded(value);
        sep = '&';
    };
    // The query is written even when empty, so a default request on "/search" gives "/search?q="
    // and later parameters follow with "&".
    add("q", r.query);
    if (r.sort != SortOrder::kDate) add("sort", SortName(r.sort));
    for (const auto& kind : FacetKinds()) {
        auto it = r.filters.find(kind.parameter);
        if (it != r.filters.end()) add(kind.parameter, it->second);
    }
    if (r.page != 1) add("page", std::to_string(r.page));
    return out;
}

std::string DocumentUrl(const std::string& endpoint, const std::string& path) {
    return endpoint + "?path=" + PercentEncoded(path);
}

const tools::Fact* FactOf(const indexstore::DocumentRecord& record, std::string_view name) {
    // A fact without values counts as missing, so callers may read the first value of what they
    // get. The pointer leads into `record`.
    for (const auto& f : record.facts)
        if (f.name == name && f.size() > 0) return &f;
    return nullptr;
}

std::string ShownName(const indexstore::DocumentRecord& r) { return indexstore::KnownName(r, "com_vesko_job_name"); }

std::string DateText(double seconds) {
    // Rounds down before the cast, which alone would cut toward zero: -0.5 belongs to 23:59:59 on
    // 31 December 1969, not to 1970.
    std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "out of range";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

SearchResult RunSearch(indexstore::IndexStore& store, const SearchRequest& request, const SearchParts& parts) {
    SearchResult result;
    result.request = request;
    indexstore::QueryNode query;
    if (!request.query.empty()) {
        try {
            query = indexstore::ParseQuery(request.query);
        } catch (const indexstore::QueryError& e) {
            throw BadRequest(std::string("malformed query: ") + e.what());
        }
    }
    const indexstore::QueryNode narrowed = Narrowed(std::move(query), request);
    std::vector<indexstore::FacetQuery> asked;
    // The flag asks for counts by year instead of by single date.
    if (parts.facets)
        for (const auto& kind : FacetKinds()) asked.push_back({kind.fact, std::string_view(kind.parameter) == "year"});
    try {
        // The store counts the matches and the facets' values and gives
        // only the page's records.
        const indexstore::FacetCounts counts = store.CountFacets(narrowed, asked, kMaxFacetValues);
        result.found = counts.documents;
        result.scanned = std::size_t(counts.documents);
        result.matches = std::size_t(counts.documents);
        // Rounds up: 41 documents give (41 + 19) / 20 = 3 pages. No documents still give one page,
        // which keeps the page number below at 1 or more.
        result.pages = std::max<int64_t>(1, (counts.documents + int64_t(kPerPage) - 1) / int64_t(kPerPage));
        // A page past the last shows the last.
        result.request.page = std::min(request.page, result.pages);
        // Counts are matched to their facets by position, which holds because `asked` was filled
        // in the order of FacetKinds. A facet without values is left out.
        for (std::size_t i = 0; i < asked.size() && i < counts.facets.size(); ++i) {
            Facet f{FacetKinds()[i], {}};
            for (const auto& v : counts.facets[i]) f.values.push_back({v.value, std::size_t(v.documents)});
            if (!f.values.empty()) result.facets.push_back(std::move(f));
        }
        // The offset uses the page already limited to the last one, so page 3 starts at record 40
        // and a page past the end repeats the last.
        if (parts.hits && counts.documents > 0)
            result.hits = store.FindPage(narrowed, OrderOf(request.sort), (result.request.page - 1) * int64_t(kPerPage),
                                         kPerPage);
    } catch (const indexstore::QueryTooComplex& e) {
        throw BadRequest(e.what());
    }
    return result;
}

Json DocumentJson(const indexstore::DocumentRecord& record) { return indexstore::RecordJson(record); }

Json SearchJson(const SearchResult& r) {
    // Starting from an explicit object makes a search without filters show {} rather than null;
    // the arrays do the same with [].
    Json filters = Json::object();
    for (const auto& [name, value] : r.request.filters) filters[name] = value;
    Json results = Json::array();
    for (const auto& h : r.hits) results.push_back(indexstore::RecordJson(h));
    return {{"query", r.request.query},
            {"sort", SortName(r.request.sort)},
            {"filters", std::move(filters)},
            {"found", r.found},
            {"scanned", r.scanned},
            {"truncated", r.truncated},
            {"matches", r.matches},
            {"page", r.request.page},
            {"pages", r.pages},
            {"perPage", kPerPage},
            {"results", std::move(results)}};
}

Json FacetsJson(const SearchResult& r) {
    Json filters = Json::object();
    for (const auto& [name, value] : r.request.filters) filters[name] = value;
    Json facets = Json::array();
    for (const auto& f : r.facets) {
        Json values = Json::array();
        for (const auto& v : f.values) values.push_back({{"value", v.value}, {"count", v.count}});
        Json facet = {{"parameter", f.kind.parameter}, {"attribute", f.kind.fact}, {"label", f.kind.label}};
        // The JSON keeps the order of insertion, so "by" lands between the label and the values.
        if (std::string_view(f.kind.parameter) == "year") facet["by"] = "year";
        facet["values"] = std::move(values);
        facets.push_back(std::move(facet));
    }
    // Sort and page are absent because the counts cover all matches, not one page.
    return {{"query", r.request.query},   {"filters", std::move(filters)}, {"found", r.found},
            {"scanned", r.scanned},       {"truncated", r.truncated},      {"matches", r.matches},
            {"facets", std::move(facets)}};
}

Json StatusJson(const indexstore::IndexStatus& s) {
    return {{"index", s.location},
            {"schema", s.schemaVersion},
            {"documents", s.documents},
            {"lastUpdate", s.lastUpdate},
            {"bytes", s.bytes}};
}

}  // namespace vesko::serve
