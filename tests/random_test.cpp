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
