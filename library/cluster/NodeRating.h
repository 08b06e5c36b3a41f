// Node rating: a node's status report turned into a rating for ranking nodes
// and into the number of tasks recommended for its machine.
//
// Status reports come from job documents and from the nodes themselves; any
// value of any field (NaN and infinite floats, extreme integers) is accepted
// without a trap or undefined behaviour.
#pragma once

#include "library/jobs/JobRecords.h"
#include "platform/MacTypes.h"

extern "C" {

// The node's rating, growing with its speed, idle processors, memory, free
// disk space and the time its user has been away:
//   ln(1 + mflops/300 * (1 - load) * (2/pi)atan(RAM / 32 MiB)
//          * (2/pi)atan(disk / 16 MiB) * (2/pi)atan(idle ticks / 54000))
// with whole units of memory and disk, a load above 1 counting as 1 and no
// idle factor when userIdleTicks is 0. The factors are multiplied in a fixed
// order, which fixes the last bits of the result. 0.0 or more for sound
// reports; 0.0 for null and for a busy node (kStatusFlagBusy). Reports with
// NaN, infinite or negative values give whatever the arithmetic gives (NaN
// among them), never a trap.
VESKO_API double CalculateRating(const StatusStruct* p) noexcept;

// Tasks to run on the node's machine, 1 to 4: numProcessors on 10.0 and later
// (osVersion above 0x0FFF), else 1; when appPartitionSize (bytes one task
// needs) is not 0, no more than freeMem / appPartitionSize. 0 for null.
VESKO_API SInt32 CalculateRecommendedNodesPerBox(const StatusStruct* p, Size appPartitionSize) noexcept;

}  // extern "C"
