// The rows of a record's facts. See StoredFacts.h.
#include "tools/indexstore/StoredFacts.h"

#include <algorithm>
#include <cmath>

namespace vesko::indexstore {
namespace {

// Flattens a record's facts into one row per value and builds facts back from such rows.
// FactRowsOf writes the record's own facts first, then size and modification date from its stamp;
// FactsFromRows gathers values in one slot per known name, and Take hands them over in table
// order. Both directions look names up with FactPlace.
constexpr std::string_view kSizeFact = "kMDItemFSSize";
constexpr std::string_view kChangeDateFact = "kMDItemFSContentChangeDate";

// Whole seconds since 1970 of a time in nanoseconds, rounded down.
int64_t FloorSeconds(int64_t ns) {
    int64_t s = ns / 1000000000;
    // Division truncates toward zero, so a time before 1970 needs one less: -1500000000 ns gives
    // -1 with a negative remainder, hence -2.
    return ns % 1000000000 < 0 ? s - 1 : s;
}

}  // namespace

std::optional<std::size_t> FactPlace(std::string_view name) {
    for (std::size_t i = 0; i < tools::kFactNames.size(); ++i)
        if (tools::kFactNames[i].name == name) return i;
    return std::nullopt;
}

std::vector<FactRow> FactRowsOf(const DocumentRecord& record) {
    std::vector<FactRow> rows;
    std::vector<std::string_view> seen;
    for (const auto& f : record.facts) {
        if (f.name == kSizeFact || f.name == kChangeDateFact) continue;
        // A name given twice keeps its first values.
        if (std::find(seen.begin(), seen.end(), f.name) != seen.end()) continue;
        seen.push_back(f.name);
        const auto place = FactPlace(f.name);
        for (std::size_t i = 0; i < f.size(); ++i) {
            // A name outside the table still gets its rows, with place -1.
            FactRow row{f.name, place ? int(*place) : -1, int(i), f.kind};
            if (f.kind == tools::FactKind::kText)
                row.text = &f.texts[i];
            else
                row.number = f.kind == tools::FactKind::kReal ? f.numbers[i] : std::floor(f.numbers[i]);
            rows.push_back(row);
        }
    }
    // The -1 becomes the largest size_t, and the cast to int turns it back into -1.
    static const int sizePlace = int(FactPlace(kSizeFact).value_or(-1));
    static const int changePlace = int(FactPlace(kChangeDateFact).value_or(-1));
    rows.push_back({kSizeFact, sizePlace, 0, tools::FactKind::kInteger, nullptr, double(record.stamp.size)});
    rows.push_back({kChangeDateFact, changePlace, 0, tools::FactKind::kDate, nullptr,
                    double(FloorSeconds(record.stamp.modifiedNs))});
    return rows;
}

void FactsFromRows::Add(std::string_view name, const std::optional<std::string>& text, std::optional<double> number) {
    // The last name's place is kept, so a run of rows with one name searches the table once.
    if (name != name_) {
        name_.assign(name);
        at_ = FactPlace(name);
    }
    if (!at_) return;
    auto& fact = found_[*at_];
    if (!fact) {
        const auto& entry = tools::kFactNames[*at_];
        fact.emplace();
        fact->name = entry.name;
        fact->kind = entry.kind;
        fact->list = entry.list;
    }
    if (fact->kind == tools::FactKind::kText) {
        if (text) fact->texts.push_back(*text);
    } else if (number) {
        fact->numbers.push_back(*number);
    }
}

tools::FactList FactsFromRows::Take() {
    tools::FactList out;
    for (auto& f : found_) {
        // A fact whose rows all lacked a usable value is dropped; the resets ready the object for
        // another record.
        if (f && f->size() > 0) out.push_back(std::move(*f));
        f.reset();
    }
    name_.clear();
    at_.reset();
    return out;
}

}  // namespace vesko::indexstore
