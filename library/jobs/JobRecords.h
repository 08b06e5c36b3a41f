// Job records: the stored layouts of jobs, nodes, status reports and properties.
#pragma once

#include "platform/MacTypes.h"
