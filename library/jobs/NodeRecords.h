// Node records and node lists.
#pragma once

#include "platform/MacTypes.h"
