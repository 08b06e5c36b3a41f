// The toolbox's pseudo-random values.
#include <gtest/gtest.h>

#include <vector>

#include "platform/toolbox/Random.h"

namespace {

TEST(Random, ValuesStayWithinPlusMinus32767AndCoverBothSigns) {
    vesko::toolbox::SetRandomSeed(1);
    int negative = 0, positive = 0;
    for (int i = 0; i < 200000; ++i) {
        SInt16 v = Random();
        ASSERT_GE(v, -32767);
        ASSERT_LE(v, 32767);
        negative += v < 0;
        positive += v > 0;
    }
    EXPECT_GT(negative, 90000);
    EXPECT_GT(positive, 90000);
}

// The minimal standard generator's published values: from seed 1 the seeds
// 16807, 282475249, 1622650073, ... and 1043618065 after 10000 steps; each
// value is the low 16 bits of the new seed, read as signed.
TEST(Random, FollowsTheMinimalStandardSequence) {
    struct Step {
        UInt32 seed;
        SInt16 value;
    } steps[] = {
        {16807u, 16807},    {282475249u, 15089},   {1622650073u, -21287},
        {984943658u, 3114}, {1144108930u, -18558}, {470211272u, -9528},
    };
    vesko::toolbox::SetRandomSeed(1);
    for (const auto& step : steps) {
        EXPECT_EQ(Random(), step.value) << "after seed " << step.seed;
        EXPECT_EQ(vesko::toolbox::GetRandomSeed(), step.seed);
    }
    vesko::toolbox::SetRandomSeed(1);
    for (int i = 0; i < 10000; ++i) Random();
    EXPECT_EQ(vesko::toolbox::GetRandomSeed(), 1043618065u);
    // A seed whose successor is 32768: low bits 0x8000, -32768, read as 0.
    vesko::toolbox::SetRandomSeed(958682087u);
    EXPECT_EQ(Random(), 0);
    EXPECT_EQ(vesko::toolbox::GetRandomSeed(), 32768u);
}

TEST(Random, ASeedRepeatsItsSequence) {
    auto draw = [](UInt32 seed) {
        vesko::toolbox::SetRandomSeed(seed);
        std::vector<SInt16> values;
        for (int i = 0; i < 50; ++i) values.push_back(Random());
        return values;
    };
    EXPECT_EQ(draw(99), draw(99));
    EXPECT_NE(draw(99), draw(100));
    // A seed of 0 would stick at 0; it starts the sequence of 1 instead.
    EXPECT_EQ(draw(0), draw(1));
    EXPECT_EQ(draw(0x7FFFFFFFu), draw(1));
}

}  // namespace
