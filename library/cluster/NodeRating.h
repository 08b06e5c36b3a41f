// Node rating.
#pragma once

#include "platform/MacTypes.h"
