// A page of search results worked out in this process, over Find: the
// facets' counts and one page of records in an order, as the store's
// defaults (IndexStore.h). The back ends do the same in their statements.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>

#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore {
namespace {

// The pointer leads into the record and lasts only as long as its facts stay unchanged. A fact
// without values counts as absent, so callers may take front() without a check.
const tools::Fact* FactNamed(const DocumentRecord& record, std::string_view name) {
    for (const auto& f : record.facts)
        if (f.name == name && f.size() > 0) return &f;
    return nullptr;
}

// The values of `record` that `facet` counts, each once.
std::vector<std::string> ValuesOf(const DocumentRecord& record, const FacetQuery& facet) {
    const tools::Fact* f = FactNamed(record, facet.fact);
    if (!f) return {};
    std::vector<std::string> out;
    if (f->kind == tools::FactKind::kText) {
        // Years come only from numbers: a text fact asked for by year yields nothing, and so does
        // a number fact not asked for by year.
        if (!facet.byYear) out = f->texts;
    } else if (facet.byYear) {
        for (double n : f->numbers)
            if (auto year = YearOf(n); !year.empty()) out.push_back(std::move(year));
    }
    // std::unique removes only neighbours, hence the sort. A document with two dates in 2005 then
    // adds one to 2005, not two.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<ValueCount> Ranked(const std::map<std::string, int64_t>& counts, bool byYear, std::size_t most) {
    std::vector<ValueCount> values;
    for (const auto& [value, n] : counts) values.push_back({value, n});
    // Years run newest first and are compared as numbers, since as text "999" would come after
    // "2005". Other values run by falling count, and the stable sort leaves ties in the map's byte
    // order: a=2, b=5, c=2 gives b, a, c.
    if (byYear)
        std::sort(values.begin(), values.end(),
                  [](const auto& a, const auto& b) { return std::stoll(a.value) > std::stoll(b.value); });
    else
        std::stable_sort(values.begin(), values.end(),
                         [](const auto& a, const auto& b) { return a.documents > b.documents; });
    // Cutting after the sort keeps the newest years or the most frequent values.
    if (values.size() > most) values.resize(most);
    return values;
}

std::string Folded(std::string s) {
    // Only ASCII letters are lowered; the bytes of other UTF-8 characters pass unchanged and sort
    // by value.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::optional<double> DateOf(const DocumentRecord& record, std::string_view fact) {
    const tools::Fact* f = FactNamed(record, fact);
    if (!f || f->kind == tools::FactKind::kText) return std::nullopt;
    // A list of dates is represented by its first value, not its latest.
    return f->numbers.front();
}

// Sorts records found in path order.
void Sort(std::vector<DocumentRecord>& records, const RecordOrder& order) {
    // Path order is the tie-breaker throughout: kPath leaves the records alone and the stable
    // sorts keep it among equals, so the input must arrive in that order.
    switch (order.by) {
        case RecordOrder::By::kPath: return;
        case RecordOrder::By::kName: {
            // Each name is worked out once and paired with its record's index; the records
            // themselves are moved only after the keys are sorted.
            std::vector<std::pair<std::string, std::size_t>> keys;
            for (std::size_t i = 0; i < records.size(); ++i)
                keys.emplace_back(Folded(KnownName(records[i], order.fact)), i);
            std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<DocumentRecord> sorted;
            sorted.reserve(records.size());
            for (auto& k : keys) sorted.push_back(std::move(records[k.second]));
            records = std::move(sorted);
            return;
        }
        case RecordOrder::By::kNewest:
            std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) {
                auto da = DateOf(a, order.fact), db = DateOf(b, order.fact);
                // Later dates come first and undated records last. Two undated ones compare as
                // equal, which the sort needs for a consistent order.
                if (da && db) return *da > *db;
                return da.has_value() && !db.has_value();
            });
            return;
    }
}

}  // namespace

// The first name that is not empty wins: display name, text fact, file name, then the last part of
// the path, so "/jobs/harbour.job" gives "harbour.job".
std::string KnownName(const DocumentRecord& r, std::string_view nameFact) {
    if (r.displayName && !r.displayName->empty()) return *r.displayName;
    if (const auto* f = FactNamed(r, nameFact); f && f->kind == tools::FactKind::kText && !f->texts.front().empty())
        return f->texts.front();
    if (r.fsName && !r.fsName->empty()) return *r.fsName;
    auto slash = r.path.find_last_of('/');
    return slash == std::string::npos ? r.path : r.path.substr(slash + 1);
}

std::string YearOf(double seconds) {
    std::time_t t = std::time_t(std::floor(seconds));
    std::tm tm{};
    // tm_year counts from 1900, so 105 is 2005. Years outside 1 to 9999 give an empty text, which
    // ValuesOf leaves out.
    if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) return "";
    return std::to_string(tm.tm_year + 1900);
}

FacetCounts IndexStore::CountFacets(const QueryNode& query, const std::vector<FacetQuery>& facets, std::size_t most) {
    FacetCounts out;
    std::vector<std::map<std::string, int64_t>> counts(facets.size());
    // Attributes are requested only when there are facets to count; otherwise just the number of
    // documents is needed. counts[i] belongs to facets[i], and the results keep that order.
    Find(query, !facets.empty(), [&](const DocumentRecord& r) {
        ++out.documents;
        for (std::size_t i = 0; i < facets.size(); ++i)
            for (auto& v : ValuesOf(r, facets[i])) ++counts[i][v];
    });
    for (std::size_t i = 0; i < facets.size(); ++i) out.facets.push_back(Ranked(counts[i], facets[i].byYear, most));
    return out;
}

std::vector<DocumentRecord> IndexStore::FindPage(const QueryNode& query, const RecordOrder& order, int64_t offset,
                                                 std::size_t count) {
    std::vector<DocumentRecord> all;
    // Every match is held in memory before sorting, since any record may belong on the requested
    // page; the cost follows the whole result, not the page.
    Find(query, true, [&](const DocumentRecord& r) { all.push_back(r); });
    Sort(all, order);
    std::vector<DocumentRecord> page;
    // A negative offset starts at the first record and one past the end gives an empty page. With
    // 25 records, offset 20 and count 10 return the last five.
    for (std::size_t i = std::size_t(std::max<int64_t>(0, offset)); i < all.size() && page.size() < count; ++i)
        page.push_back(std::move(all[i]));
    return page;
}

}  // namespace vesko::indexstore
