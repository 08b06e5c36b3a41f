// Describers: processors, machines, clocks, system versions, dates, memory sizes, durations.
#pragma once

#include "platform/MacTypes.h"
