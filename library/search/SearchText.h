// Search text of jobs and nodes.
#pragma once

#include "platform/MacTypes.h"
