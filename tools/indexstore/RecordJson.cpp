/*
 * Turns a record into an ordered JSON object, and that object into one line of text. RecordJson
 * fills in the record's fields and takes the facts from FactsJson, which converts each value by
 * its kind; members keep the order in which they are inserted.
 */
#include "tools/indexstore/RecordJson.h"

#include <cmath>
#include <ctime>

#include "tools/common/JsonText.h"

namespace vesko::indexstore {

std::string IsoDate(double seconds) {
    auto t = std::time_t(std::floor(seconds));
    std::tm tm{};
    // A time that gmtime_r cannot break down becomes its seconds in decimal, still as a JSON
    // string.
    if (!gmtime_r(&t, &tm)) return std::to_string(int64_t(t));
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

namespace {

// One value of `fact`, the `i`th, in its JSON form.
nlohmann::ordered_json FactValue(const tools::Fact& fact, std::size_t i) {
    switch (fact.kind) {
        case tools::FactKind::kText: return fact.texts[i];
        case tools::FactKind::kInteger: return int64_t(fact.numbers[i]);
        case tools::FactKind::kReal: return fact.numbers[i];  // null when not finite
        case tools::FactKind::kDate: return IsoDate(fact.numbers[i]);
    }
    return nullptr;
}

}  // namespace

nlohmann::ordered_json FactsJson(const tools::FactList& facts) {
    // Made an object explicitly, because a default value with nothing added would be written as
    // null instead of {}.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& f : facts) {
        if (f.size() == 0) continue;
        // The list flag decides the shape, not the count: a list of one value is still an array.
        if (f.list) {
            nlohmann::ordered_json values = nlohmann::ordered_json::array();
            for (std::size_t i = 0; i < f.size(); ++i) values.push_back(FactValue(f, i));
            out[f.name] = std::move(values);
        } else {
            out[f.name] = FactValue(f, 0);
        }
    }
    return out;
}

nlohmann::ordered_json RecordJson(const DocumentRecord& record) {
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    if (record.fsName) attributes["kMDItemFSName"] = *record.fsName;
    if (record.displayName) attributes["kMDItemDisplayName"] = *record.displayName;
    if (record.textContent) attributes["kMDItemTextContent"] = *record.textContent;
    // Each inner pair starts with a string, which is what makes nlohmann read the braces as an
    // object rather than an array.
    return {{"path", record.path},
            {"importer", record.importer},
            {"contentType", record.contentType},
            {"indexedAt", record.indexedAt},
            {"attributes", std::move(attributes)},
            {"facts", FactsJson(record.facts)},
            {"host", record.host.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(record.host)}};
}

std::string RecordJsonLine(const DocumentRecord& record) { return tools::JsonText(RecordJson(record)); }

}  // namespace vesko::indexstore
