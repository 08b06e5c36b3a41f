// Job property accessors.
#pragma once

#include "platform/MacTypes.h"
