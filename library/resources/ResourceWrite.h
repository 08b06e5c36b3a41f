// Resource container files: creating files, writing and removing resources.
#pragma once

#include "platform/MacTypes.h"
