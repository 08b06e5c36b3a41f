// A record's facts as both back ends store them: a row per value, named,
// placed in its list (ord, 0 for a single value), of its kind, with the
// value as text or as a number (a date in whole seconds since 1970 UTC).
// The file's own facts are the stamp's: its size, and its modification
// time in whole seconds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/Facts.h"
#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore {

struct FactRow {
    std::string_view name;
    int place = -1;  // the name's place in tools::kFactNames (-1: not there)
    int ord = 0;
    tools::FactKind kind = tools::FactKind::kText;
    const std::string* text = nullptr;  // a kText value
    double number = 0;                  // any other (a date or integer: whole)
};

// The rows of `record`'s facts, in its order, then the file's own from its
// stamp (which take the place of any the record gives); a name the record
// gives twice keeps its first values. They point into
// `record`, which must outlive them.
std::vector<FactRow> FactRowsOf(const DocumentRecord& record);

// The place of the fact `name` in tools::kFactNames, if it is there.
std::optional<std::size_t> FactPlace(std::string_view name);

// Makes a record's facts from its rows, read in any order of names and in
// ord order within a name: the table's order, kinds and list flags; a name
// the table does not hold is left out.
class FactsFromRows {
public:
    void Add(std::string_view name, const std::optional<std::string>& text, std::optional<double> number);
    tools::FactList Take();

private:
    std::array<std::optional<tools::Fact>, tools::kFactNames.size()> found_;
    std::string name_;
    std::optional<std::size_t> at_;
};

}  // namespace vesko::indexstore
