// The progress line's text: the count, then the rate and the time left in
// words a person reads at a glance.
#include <gtest/gtest.h>

#include "tools/common/ProgressLine.h"

namespace {

using vesko::tools::ProgressText;
using vesko::tools::TimeLeftText;

TEST(ProgressLine, SaysTheCountThenTheRateAndTheTimeLeft) {
    const struct {
        std::size_t done, total;
        double rate;
        std::string text;
    } cases[] = {
        // No rate yet: the count alone.
        {0, 1200, 0, "vesko-index: 0 of 1200 documents"},
        {40, 1200, 0, "vesko-index: 40 of 1200 documents"},
        // Nothing done: no rate to tell, whatever the clock says.
        {0, 1200, 35, "vesko-index: 0 of 1200 documents"},
        {400, 1200, 35, "vesko-index: 400 of 1200 documents, 35 a second, about 25 s left"},
        {400, 1200, 2.5, "vesko-index: 400 of 1200 documents, 2.5 a second, about 5 min left"},
        {30, 100000, 0.3, "vesko-index: 30 of 100000 documents, 0.3 a second, about 92 h 34 min left"},
        {1195, 1200, 35, "vesko-index: 1195 of 1200 documents, 35 a second, a few seconds left"},
        // All done: the rate, and no time left.
        {1200, 1200, 35, "vesko-index: 1200 of 1200 documents, 35 a second"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProgressText("vesko-index", "documents", c.done, c.total, c.rate), c.text);
    }
}

TEST(ProgressLine, RoundsTheTimeLeftToWhatIsWorthSaying) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "a few seconds left"},  {9.9, "a few seconds left"},     {10, "about 10 s left"},
        {23, "about 25 s left"},    {57.4, "about 55 s left"},       {57.5, "about 1 min left"},
        {89, "about 1 min left"},   {91, "about 2 min left"},        {3569, "about 59 min left"},
        {3571, "about 1 h left"},   {4200, "about 1 h 10 min left"}, {7200, "about 2 h left"},
        {90000, "about 25 h left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(TimeLeftText(c.seconds), c.text);
    }
}

}  // namespace
