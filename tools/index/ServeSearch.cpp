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

const char* SortName(SortOrder s) {
    switch (s) {
        case SortOrder::kDate: return "date";
        case SortOrder::kName: return "name";
        case SortOrder::kPath: return "path";
    }
    return "date";
}

const std::string* First(const Parameters& p, const std::string& name) {
    auto it = p.find(name);
    return it == p.end() ? nullptr : &it->second;
}

// The year (UTC) of a date fact's value.
std::string YearOf(double seconds) {
    std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "";
    return std::to_string(tm.tm_year + 1900);
}

// The values of `record` that facet `kind` counts (a year for a date).
std::vector<std::string> FacetValuesOf(const indexstore::DocumentRecord& record, const FacetKind& kind) {
    const tools::Fact* f = FactOf(record, kind.fact);
    if (!f) return {};
    std::vector<std::string> out;
    if (f->kind == tools::FactKind::kDate) {
        for (double n : f->numbers) out.push_back(YearOf(n));
    } else {
        out = f->texts;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool KeptByFilters(const indexstore::DocumentRecord& record, const SearchRequest& request) {
    for (const auto& kind : FacetKinds()) {
        auto chosen = request.filters.find(kind.parameter);
        if (chosen == request.filters.end()) continue;
        auto values = FacetValuesOf(record, kind);
        if (!std::binary_search(values.begin(), values.end(), chosen->second)) return false;
    }
    return true;
}

std::optional<double> Submitted(const indexstore::DocumentRecord& r) {
    const tools::Fact* f = FactOf(r, "com_vesko_job_submitted");
    if (!f || f->numbers.empty()) return std::nullopt;
    return f->numbers.front();
}

std::string Folded(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

void Sort(std::vector<indexstore::DocumentRecord>& records, SortOrder order) {
    switch (order) {
        case SortOrder::kPath: return;  // the store's order already
        case SortOrder::kName: {
            std::vector<std::pair<std::string, std::size_t>> keys;
            for (std::size_t i = 0; i < records.size(); ++i) keys.emplace_back(Folded(ShownName(records[i])), i);
            std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<indexstore::DocumentRecord> sorted;
            sorted.reserve(records.size());
            for (auto& k : keys) sorted.push_back(std::move(records[k.second]));
            records = std::move(sorted);
            return;
        }
        case SortOrder::kDate:
            // The newest first; documents without a date last, in path order.
            std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
                auto da = Submitted(a), db = Submitted(b);
                if (da && db) return *da > *db;
                return da.has_value() && !db.has_value();
            });
            return;
    }
}

std::vector<Facet> CountFacets(const std::vector<const indexstore::DocumentRecord*>& kept) {
    std::vector<Facet> facets;
    for (const auto& kind : FacetKinds()) {
        std::map<std::string, std::size_t> counts;
        for (const auto* r : kept)
            for (auto& v : FacetValuesOf(*r, kind)) ++counts[v];
        Facet f{kind, {}};
        for (auto& [value, count] : counts) f.values.push_back({value, count});
        // Years newest first; the others most first, then by value.
        if (std::string_view(kind.parameter) == "year")
            std::sort(f.values.begin(), f.values.end(), [](auto& a, auto& b) { return a.value > b.value; });
        else
            std::stable_sort(f.values.begin(), f.values.end(), [](auto& a, auto& b) { return a.count > b.count; });
        if (f.values.size() > kMaxFacetValues) f.values.resize(kMaxFacetValues);
        if (!f.values.empty()) facets.push_back(std::move(f));
    }
    return facets;
}

// The fact `fact` is the text `value` (one of its values, for a list).
indexstore::QueryNode TextFactIs(const char* fact, const std::string& value) {
    indexstore::QueryNode n;
    n.kind = indexstore::QueryNode::Kind::kFact;
    n.fact = fact;
    n.factKind = tools::FactKind::kText;
    n.op = indexstore::CompareOp::kEqual;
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
    if (query.kind != indexstore::QueryNode::Kind::kAll) all.push_back(std::move(query));
    for (const auto& kind : FacetKinds()) {
        auto chosen = request.filters.find(kind.parameter);
        if (chosen == request.filters.end()) continue;
        if (std::string_view(kind.parameter) == "year") {
            const int year = std::stoi(chosen->second);  // checked by ParseSearchRequest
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
        r.filters[kind.parameter] = *v;
    }
    return r;
}

std::string PercentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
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
    for (const auto& f : record.facts)
        if (f.name == name && f.size() > 0) return &f;
    return nullptr;
}

std::string ShownName(const indexstore::DocumentRecord& r) {
    if (r.displayName && !r.displayName->empty()) return *r.displayName;
    if (const auto* f = FactOf(r, "com_vesko_job_name"); f && !f->texts.front().empty()) return f->texts.front();
    if (r.fsName && !r.fsName->empty()) return *r.fsName;
    auto slash = r.path.find_last_of('/');
    return slash == std::string::npos ? r.path : r.path.substr(slash + 1);
}

std::string DateText(double seconds) {
    std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "out of range";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

SearchResult RunSearch(indexstore::IndexStore& store, const SearchRequest& request) {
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
    std::vector<indexstore::DocumentRecord> scanned;
    try {
        // Past kMaxScanned the matches are counted and let go.
        store.Find(Narrowed(std::move(query), request), true, [&](const indexstore::DocumentRecord& r) {
            ++result.found;
            if (scanned.size() < kMaxScanned) scanned.push_back(r);
        });
    } catch (const indexstore::QueryTooComplex& e) {
        throw BadRequest(e.what());
    }
    result.scanned = scanned.size();
    result.truncated = result.found > int64_t(scanned.size());

    Sort(scanned, request.sort);
    std::vector<const indexstore::DocumentRecord*> kept;
    for (const auto& r : scanned)
        if (KeptByFilters(r, request)) kept.push_back(&r);
    result.matches = kept.size();
    result.facets = CountFacets(kept);
    result.pages = std::max<int64_t>(1, int64_t((kept.size() + kPerPage - 1) / kPerPage));
    // A page past the last shows the last.
    result.request.page = std::min(request.page, result.pages);
    const std::size_t first = std::size_t(result.request.page - 1) * kPerPage;
    for (std::size_t i = first; i < kept.size() && i < first + kPerPage; ++i) result.hits.push_back(*kept[i]);
    return result;
}

Json DocumentJson(const indexstore::DocumentRecord& record) { return indexstore::RecordJson(record); }

Json SearchJson(const SearchResult& r) {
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
        if (std::string_view(f.kind.parameter) == "year") facet["by"] = "year";
        facet["values"] = std::move(values);
        facets.push_back(std::move(facet));
    }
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
