// The folder condition of the back ends' statements. See FolderRange.h.
#include "tools/indexstore/FolderRange.h"

namespace vesko::indexstore {

std::array<std::string, 3> FolderRangeValues(const std::string& folder) { return {folder, folder + "/", folder + "0"}; }

std::string FolderRangeCondition(std::string_view column, const std::array<std::string, 3>& placeholders) {
    std::string c(column);
    return "(" + c + " = " + placeholders[0] + " OR (" + c + " >= " + placeholders[1] + " AND " + c + " < " +
           placeholders[2] + "))";
}

}  // namespace vesko::indexstore
