// Path texts as the tools compare them: absolute, normal paths (no "." or
// ".." parts, no doubled or trailing slash but for the root itself).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesko::tools {

// Whether `path` is `folder` itself or lies anywhere below it ("/a/b" lies
// under "/a" and under "/", not under "/a/b2" nor "/a/").
bool LiesUnder(std::string_view path, std::string_view folder);

// The AppleDouble sidecar that keeps the Finder information of the file at
// `path`: "._NAME" in the same folder ("dir/._NAME", or "._NAME" for a
// plain name).
std::string SidecarPath(std::string_view path);

// The folder of this process's own program (as the system ran it, links
// resolved); empty when it cannot be told.
std::filesystem::path ProgramFolder();

}  // namespace vesko::tools
