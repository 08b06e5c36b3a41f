// Reading, building, flattening and duplicating jobs.
#pragma once

#include "platform/MacTypes.h"
