// Resource container files: format, open-file table, reading resources.
#pragma once

#include "platform/MacTypes.h"
