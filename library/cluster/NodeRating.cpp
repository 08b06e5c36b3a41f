// Node rating. See NodeRating.h.
#include "library/cluster/NodeRating.h"

#include <cmath>

namespace {

constexpr double kSpeedUnit = 300.0;      // MFLOPS of speed factor 1
constexpr float kFullLoad = 1.0f;         // load above which no capacity is left
constexpr SInt32 kMemoryUnit = 33554432;  // 32 MiB
constexpr int kDiskUnitShift = 24;        // 16 MiB
constexpr double kIdleUnit = 54000.0;     // ticks: 15 minutes
constexpr double kTwoOverPi = 0.6366197723675814;

}  // namespace

extern "C" {

double CalculateRating(const StatusStruct* p) noexcept {
    if (p == nullptr || (p->flags & kStatusFlagBusy) != 0) return 0.0;

    double speed = static_cast<double>(p->mflops.get()) / kSpeedUnit;
    float load = p->load;
    double loadFactor = load > kFullLoad ? 0.0 : 1.0 - static_cast<double>(load);
    // Integer division by a positive constant: no value can trap.
    double memoryUnits = static_cast<double>(p->logicalRAMSize / kMemoryUnit);
    double diskUnits = static_cast<double>(p->freeDiskSpace.get() >> kDiskUnitShift);

    // The order of these products fixes the last bits of the rating.
    double product = speed * loadFactor;
    product = product * std::atan(memoryUnits);
    product = product * kTwoOverPi;
    product = product * kTwoOverPi;
    product = product * std::atan(diskUnits);

    SInt32 idleTicks = p->userIdleTicks;
    double idle = 1.0;
    if (idleTicks != 0) idle = std::atan(static_cast<double>(idleTicks) / kIdleUnit) * kTwoOverPi;

    return std::log(product * idle + 1.0);
}

SInt32 CalculateRecommendedNodesPerBox(const StatusStruct* p, Size appPartitionSize) noexcept {
    if (p == nullptr) return 0;
    SInt32 n = p->osVersion > 0x0FFF ? p->numProcessors.get() : 1;
    if (appPartitionSize != 0) {
        // Divided in 64 bits: -2147483648 / -1 has its true quotient 2^31
        // there, more pieces than any processor count, where the 32-bit
        // division would trap.
        SInt64 pieces = static_cast<SInt64>(p->freeMem.get()) / appPartitionSize;
        if (pieces < n) n = static_cast<SInt32>(pieces);
    }
    if (n < 1) n = 1;
    if (n > 4) n = 4;
    return n;
}

}  // extern "C"
