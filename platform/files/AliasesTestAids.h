// Test aid of the Alias Manager: how the latest resolution found its target.
#pragma once

#include "platform/files/Aliases.h"

namespace vesko::files {

enum class AliasFoundBy { None, FolderID, Relative, AbsolutePath };
// How the latest successful ResolveAlias found its target (None after a
// failure).
VESKO_API AliasFoundBy LastAliasResolution();

}  // namespace vesko::files
