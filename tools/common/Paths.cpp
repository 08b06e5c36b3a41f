/*
 * Works on path texts alone, but for ProgramFolder, which asks the running system for a link.
 */
#include "tools/common/Paths.h"

namespace vesko::tools {

bool LiesUnder(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    if (path.size() == folder.size()) return true;
    // The path is longer than the folder here, so the index is in range; the slash test keeps
    // "/ab" from lying under "/a".
    return folder.ends_with('/') ? folder == "/" : path[folder.size()] == '/';
}

std::string SidecarPath(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto cut = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(path.substr(0, cut));
    out += "._";
    out += path.substr(cut);
    return out;
}

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace vesko::tools
