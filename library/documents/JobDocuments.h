// Job documents: saving a job and reading it back.
#pragma once

#include "platform/MacTypes.h"
