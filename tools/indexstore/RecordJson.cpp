#include "tools/indexstore/RecordJson.h"

#include "tools/common/JsonText.h"

namespace vesko::indexstore {

nlohmann::ordered_json RecordJson(const DocumentRecord& record) {
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    if (record.fsName) attributes["kMDItemFSName"] = *record.fsName;
    if (record.displayName) attributes["kMDItemDisplayName"] = *record.displayName;
    if (record.textContent) attributes["kMDItemTextContent"] = *record.textContent;
    return {{"path", record.path},
            {"importer", record.importer},
            {"contentType", record.contentType},
            {"indexedAt", record.indexedAt},
            {"attributes", std::move(attributes)}};
}

std::string RecordJsonLine(const DocumentRecord& record) { return tools::JsonText(RecordJson(record)); }

}  // namespace vesko::indexstore
