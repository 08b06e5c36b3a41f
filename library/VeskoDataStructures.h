// The job model, its search text and the cluster records.
#pragma once

#include "library/cluster/FileLists.h"
#include "library/cluster/NodeRating.h"
#include "library/cluster/VolumeSpace.h"
#include "library/jobs/JobAccessors.h"
#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "library/jobs/NodeRecords.h"
#include "library/search/SearchText.h"
