// Node rating and the recommended tasks per machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "library/cluster/NodeRating.h"

namespace {

// Fields not named here, flags among them, start at zero, so the report is not busy unless a test
// sets the flag.
StatusStruct Report(float mflops, float load, SInt32 ram, UInt64 disk, SInt32 idleTicks) {
    StatusStruct s{};
    s.mflops = mflops;
    s.load = load;
    s.logicalRAMSize = ram;
    s.freeDiskSpace = disk;
    s.userIdleTicks = idleTicks;
    return s;
}

// Speed 300/300, memory 33554432/33554432 and disk 16777216 >> 24 each come to 1. Each arc tangent
// factor is then 0.5, the product 0.25, and the rating ln 1.25, about 0.2231. Idle ticks of 0 add
// no factor.
StatusStruct OneUnitEach() { return Report(300, 0, 33554432, 16777216, 0); }
// Speed 2 times free load 0.5 gives 1, memory is 32 units, disk 640 units, and 54000 idle ticks
// give a factor of 0.5. The product is about 0.4896 and its rating about 0.3985.
StatusStruct LargeNode() { return Report(600, 0.5f, 1073741824, 10737418240ull, 54000); }

TEST(CalculateRating, GivesTheFiguresToTheLastBit) {
    StatusStruct one = OneUnitEach();
    StatusStruct large = LargeNode();
    // Comparing bit patterns allows no tolerance, so even reordering the floating-point steps of
    // the rating can break this test.
    EXPECT_EQ(std::bit_cast<uint64_t>(CalculateRating(&one)), std::bit_cast<uint64_t>(0.22314355131420976));
    EXPECT_EQ(std::bit_cast<uint64_t>(CalculateRating(&large)), std::bit_cast<uint64_t>(0.398486537632294));
}

TEST(CalculateRating, RatesZeroWhenBusyShortOfMemoryOrFullyLoaded) {
    // Except for the busy ones, these cases reach zero through the product: one byte short of a
    // unit truncates to 0 units, a load of 1 or more leaves nothing free, and ln(0 + 1) is 0.
    struct Case {
        const char* what;
        StatusStruct status;
    } cases[] = {
        {"busy",
         [] {
             auto s = LargeNode();
             s.flags = kStatusFlagBusy;
             return s;
         }()},
        {"busy among other flags",
         [] {
             auto s = OneUnitEach();
             s.flags = kStatusFlagBusy | kStatusFlagPro;
             return s;
         }()},
        {"memory one byte short of 32 MiB", Report(300, 0, 33554431, 16777216, 0)},
        {"load 1.5", Report(300, 1.5f, 33554432, 16777216, 0)},
        {"load exactly 1", Report(300, 1.0f, 33554432, 16777216, 0)},
        {"disk below 16 MiB", Report(300, 0, 33554432, 16777215, 0)},
        {"no speed", Report(0, 0, 1073741824, 10737418240ull, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(CalculateRating(&c.status), 0.0) << c.what;
    EXPECT_EQ(CalculateRating(nullptr), 0.0);
}

TEST(CalculateRating, TheProFlagDoesNotChangeTheRating) {
    StatusStruct s = OneUnitEach();
    s.flags = kStatusFlagPro;
    EXPECT_EQ(CalculateRating(&s), 0.22314355131420976);
}

// The rating as its documented formula gives it, in long double: whole
// units of memory (truncated toward zero) and disk, a load above 1 counting
// as 1, no idle factor for 0 ticks.
long double DocumentedRating(const StatusStruct& s) {
    const long double twoOverPi = 2.0L / std::acos(-1.0L);
    // A NaN load fails the comparison and is kept, so it carries through to a NaN result. Negative
    // loads are not clamped: -1 gives a factor of 2.
    long double load = s.load > 1.0f ? 1.0L : static_cast<long double>(s.load);
    // The memory division is done on integers before the cast: 33554431 gives 0, and INT32_MIN
    // gives -64, whose arc tangent is negative.
    long double product = static_cast<long double>(s.mflops.get()) / 300.0L * (1.0L - load) * twoOverPi *
                          std::atan(static_cast<long double>(s.logicalRAMSize / 33554432)) * twoOverPi *
                          std::atan(static_cast<long double>(s.freeDiskSpace.get() >> 24));
    if (s.userIdleTicks != 0) product *= twoOverPi * std::atan(static_cast<long double>(s.userIdleTicks) / 54000.0L);
    // A product below -1 makes the logarithm's argument negative and the result NaN, which the
    // caller has to expect.
    return std::log(product + 1.0L);
}

TEST(CalculateRating, AnyReportFromADocumentRatesWithoutTrapping) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const float floats[] = {
        nan, inf, -inf, -1.0f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
    const SInt32 ints[] = {INT32_MIN, -1, INT32_MAX};
    const UInt64 disks[] = {0, UINT64_MAX};
    // Six floats, three integers and two disk sizes, each with the float as speed and then as
    // load, make 72 reports.
    for (float f : floats) {
        for (SInt32 i : ints) {
            for (UInt64 d : disks) {
                // Any value of speed, then of load, among extreme integers:
                // the documented formula's result, NaN where it gives NaN.
                for (const StatusStruct& s : {Report(f, 0, i, d, i), Report(300, f, i, d, i)}) {
                    double rating = CalculateRating(&s);
                    long double expected = DocumentedRating(s);
                    SCOPED_TRACE(testing::Message() << "mflops " << s.mflops.get() << " load " << s.load.get()
                                                    << " ints " << i << " disk " << d);
                    // NaN compares unequal even to itself, so it needs a branch of its own.
                    if (std::isnan(expected)) {
                        EXPECT_TRUE(std::isnan(rating)) << rating;
                    } else if (std::isinf(expected)) {
                        // Infinity minus infinity is NaN, so a tolerance check cannot work here;
                        // equality also checks the sign.
                        EXPECT_EQ(rating, static_cast<double>(expected));
                    } else {
                        // The tolerance is 1e-12 absolute up to a magnitude of 1 and relative
                        // above it, since the expected value was worked out in long double.
                        EXPECT_NEAR(rating, static_cast<double>(expected),
                                    1e-12 * std::max(1.0, std::fabs(static_cast<double>(expected))));
                    }
                }
            }
        }
    }
    // A busy node rates 0 whatever else the report says.
    StatusStruct busy = Report(nan, nan, INT32_MIN, UINT64_MAX, INT32_MIN);
    // Sets every flag bit, the busy bit included.
    busy.flags = -1;
    EXPECT_EQ(CalculateRating(&busy), 0.0);
    // Huge but finite values stay finite: every arc tangent is at most pi/2.
    StatusStruct huge = Report(300, 0, INT32_MAX, UINT64_MAX, INT32_MAX);
    double r = CalculateRating(&huge);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_GT(r, 0.22314355131420976);
    // With speed 1 and no load, the remaining factors each stay below 1, so the product is below 1
    // and the rating below ln 2.
    EXPECT_LT(r, std::log(2.0));
}

// Free memory defaults to 0 for the cases that pass a partition of 0, where the system version and
// processor count decide the result.
StatusStruct Machine(SInt32 osVersion, SInt32 processors, SInt32 freeMem = 0) {
    StatusStruct s{};
    s.osVersion = osVersion;
    s.numProcessors = processors;
    s.freeMem = freeMem;
    return s;
}

TEST(CalculateRecommendedNodesPerBox, FollowsProcessorsSystemAndMemory) {
    // With a nonzero partition the expected count is also held to free memory divided by
    // partition, never under 1: 100000000 / 40000000 gives 2, 1000 / 1001 gives 0 and so 1, and
    // 100000000 / 1000 is held to the 3 processors.
    struct Case {
        const char* what;
        StatusStruct status;
        Size partition;
        SInt32 expected;
    } cases[] = {
        {"before 10.0 one task", Machine(0x0FFF, 8), 0, 1},
        {"10.0 with 8 processors, at most 4", Machine(0x1000, 8), 0, 4},
        {"10.4 with 2 processors", Machine(0x1040, 2), 0, 2},
        {"no processors reported", Machine(0x1040, 0), 0, 1},
        {"negative processor count", Machine(0x1040, -5), 0, 1},
        {"all-zero status", Machine(0, 0), 0, 1},
        {"partition larger than free memory", Machine(0x1040, 4, 1000), 1001, 1},
        {"memory for two pieces", Machine(0x1040, 4, 100000000), 40000000, 2},
        {"memory for more pieces than processors", Machine(0x1040, 3, 100000000), 1000, 3},
        {"negative free memory", Machine(0x1040, 4, -100000000), 40000000, 1},
        {"both negative", Machine(0x1040, 4, -100000000), -40000000, 2},
        {"INT32_MIN / -1 leaves the processors", Machine(0x1040, 2, INT32_MIN), -1, 2},
        {"INT32_MIN / -1 with 8 processors", Machine(0x1040, 8, INT32_MIN), -1, 4},
        {"INT32_MIN / 1", Machine(0x1040, 2, INT32_MIN), 1, 1},
        {"INT32_MAX / INT32_MIN", Machine(0x1040, 2, INT32_MAX), INT32_MIN, 1},
    };
    // INT32_MIN / -1 does not fit in 32 bits and is undefined as a C++ int division. The expected
    // values treat the quotient as large, so the processors, at most 4, decide.
    for (const auto& c : cases)
        EXPECT_EQ(CalculateRecommendedNodesPerBox(&c.status, c.partition), c.expected) << c.what;
    // Null gives 0, which no real status in the table gives.
    EXPECT_EQ(CalculateRecommendedNodesPerBox(nullptr, 0), 0);
}

}  // namespace
