// The files of the search page (data/page/: the Mustache templates, the
// style sheet and the script), compiled into vesko-index by
// cmake/page/EmbedPage.cmake and looked up by their file names.
#pragma once

#include <map>
#include <string_view>

namespace vesko::serve {

const std::map<std::string_view, std::string_view>& PageAssets();

}  // namespace vesko::serve
