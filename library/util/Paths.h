// Conversions between paths and file references.
#pragma once

#include "platform/MacTypes.h"
