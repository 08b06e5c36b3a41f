// What the search page and its JSON show, apart from HTTP: a search as its
// URL gives it (the query, the sort, the page and the facets' filters), run
// over a store, which counts the matches and the facets' values and gives
// the page's records alone, and one document with its facts and nodes.
//
// Everything is bounded: the query's length (kMaxQueryBytes), the results
// a page shows (kPerPage), the values a facet lists (kMaxFacetValues); the
// store's statements by their time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/indexstore/IndexStore.h"

namespace vesko::serve {

constexpr std::size_t kMaxQueryBytes = 1024;
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kPerPage = 20;
constexpr std::size_t kMaxFacetValues = 12;
constexpr int64_t kMaxPage = 100000;

// A request that cannot be answered as asked: a 400 with this one line.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The facets, in the order the page shows them: the URL parameter of each,
// the fact it counts, and its label.
struct FacetKind {
    const char* parameter;  // "state", "library", "year", "node"
    const char* fact;       // "com_vesko_job_state"...
    const char* label;
};
const std::vector<FacetKind>& FacetKinds();

enum class SortOrder { kDate, kName, kPath };

struct SearchRequest {
    std::string query;  // as typed; empty: every document
    SortOrder sort = SortOrder::kDate;
    int64_t page = 1;
    std::map<std::string, std::string> filters;  // facet parameter -> chosen value
};

// The request of a URL's parameters (each name once: the first is taken).
// Throws BadRequest naming the parameter and the problem.
using Parameters = std::multimap<std::string, std::string>;
SearchRequest ParseSearchRequest(const Parameters& parameters);

// The URL of `request` on `endpoint` ("/search", "/search.json"...), its
// parameters percent-encoded; a default is left out.
std::string SearchUrl(const std::string& endpoint, const SearchRequest& request);
std::string DocumentUrl(const std::string& endpoint, const std::string& path);
std::string PercentEncoded(const std::string& text);

struct FacetValue {
    std::string value;
    std::size_t count = 0;
};
struct Facet {
    FacetKind kind;
    std::vector<FacetValue> values;  // most first, at most kMaxFacetValues
};

struct SearchResult {
    SearchRequest request;
    int64_t found = 0;  // the documents that the query, narrowed by the filters, matches
    // Of them, those counted for the facets and ordered (all of them), and
    // whether some were left out (never): kept for the JSON's readers.
    std::size_t scanned = 0;
    bool truncated = false;
    std::size_t matches = 0;  // the same as found
    int64_t pages = 1;
    std::vector<indexstore::DocumentRecord> hits;  // the request's page
    std::vector<Facet> facets;
};

// What of a search to work out: the count always, the page's records
// (hits) and the facets when asked.
struct SearchParts {
    bool hits = true;
    bool facets = true;
};

// Runs the search. Throws BadRequest for a query that does not parse or
// that the store cannot run, indexstore::IndexError for the store's
// failures (kTimedOut for one past its time).
SearchResult RunSearch(indexstore::IndexStore& store, const SearchRequest& request, const SearchParts& parts = {});

// The fact `name` of `record`, if it has it.
const tools::Fact* FactOf(const indexstore::DocumentRecord& record, std::string_view name);
// The name a person knows the document by: its display name, else the
// job's name, else its file name, else the last part of its path.
std::string ShownName(const indexstore::DocumentRecord& record);
// A date fact (seconds since 1970) as "2005-06-14 09:58:12 UTC".
std::string DateText(double seconds);

// The JSON forms (docs/page.md).
nlohmann::ordered_json SearchJson(const SearchResult& result);
nlohmann::ordered_json FacetsJson(const SearchResult& result);
nlohmann::ordered_json StatusJson(const indexstore::IndexStatus& status);
nlohmann::ordered_json DocumentJson(const indexstore::DocumentRecord& record);

}  // namespace vesko::serve
