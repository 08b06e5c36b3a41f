// Typed facts made for a test's records.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/common/Facts.h"

namespace vesko::test {

// Leaves kind at the default Fact gives it; the values go into texts and numbers stays as it was.
inline tools::Fact Texts(std::string name, std::vector<std::string> values, bool list = false) {
    tools::Fact f;
    f.name = std::move(name);
    f.list = list;
    f.texts = std::move(values);
    return f;
}

// Unlike Texts it takes the kind from the caller, and fills numbers instead of texts.
inline tools::Fact Numbers(std::string name, tools::FactKind kind, std::vector<double> values, bool list = false) {
    tools::Fact f;
    f.name = std::move(name);
    f.kind = kind;
    f.list = list;
    f.numbers = std::move(values);
    return f;
}

}  // namespace vesko::test
