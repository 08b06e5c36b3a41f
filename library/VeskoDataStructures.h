// The job model, its search text, the cluster records, the raw URL list and
// the volume free-space queries.
#pragma once

#include "library/cluster/FileLists.h"
#include "library/cluster/MessageRecords.h"
#include "library/cluster/NodeRating.h"
#include "library/cluster/VolumeSpace.h"
#include "library/jobs/JobAccessors.h"
#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "library/jobs/NodeRecords.h"
#include "library/search/SearchText.h"
#include "library/timeline/JobTimeline.h"
#include "library/util/RawURLList.h"
