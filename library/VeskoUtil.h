// Utilities: string and handle primitives, string lists, describers, path
// conversions, file-system helpers.
#pragma once

#include "library/util/Describers.h"
#include "library/util/FileSystemHelpers.h"
#include "library/util/Paths.h"
#include "library/util/StringLists.h"
#include "library/util/StringPrimitives.h"
#include "library/login/LoginItems.h"
