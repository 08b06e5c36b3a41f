// Describers: processors, machines, clocks, versions, dates, memory sizes and
// durations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "library/util/Describers.h"
#include "platform/resources/Resources.h"
#include "platform/toolbox/DateTime.h"
#include "platform/toolbox/Gestalt.h"
#include "tests/support/TestSupport.h"
#include "platform/toolbox/GestaltTestAids.h"
#include "platform/toolbox/DateTimeTestAids.h"
#include "platform/resources/ResourcesTestAids.h"
#include "library/util/DescribersTestAids.h"

namespace {

// The first byte of the string holds its length and the text follows it without a terminator.
std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

template <typename F>
std::string Render(F&& f) {
    // The filler makes an untouched buffer visible. Its length byte would be 0xEE, or 238, so a
    // function that writes nothing can't pass for one that gives an empty string, and 238 bytes
    // still fit in the 256 of the buffer.
    Str255 out;
    std::memset(out, 0xEE, sizeof out);
    f(out);
    return P(out);
}

// The machine-name entries as the repository's listing gives them.
std::map<int, std::string> MachineNameListing() {
    // Each line holds a number, a tab and the name. Blank lines and those starting with # are
    // skipped. If the file can't be opened the map stays empty, which the caller catches by
    // checking for 39 entries.
    std::ifstream in(std::string(VESKO_SOURCE_DIR) + "/data/MachineNames.txt");
    std::map<int, std::string> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto tab = line.find('\t');
        entries[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return entries;
}

// Points the library's resource lookup at `path` (or back at its normal
// places) for the life of the object.
class ResourcesAt {
public:
    // The variable is set before the reset, so that the next lookup starts afresh and sees the new
    // path. The destructor keeps the same order, otherwise the old location could be remembered
    // beyond the object's life.
    explicit ResourcesAt(const std::string& path) {
        setenv("VESKO_RESOURCES", path.c_str(), 1);
        vesko::resources::ResetLibraryResources();
    }
    ~ResourcesAt() {
        unsetenv("VESKO_RESOURCES");
        vesko::resources::ResetLibraryResources();
    }
};

TEST(CPUTypeToString, NamesEveryProcessorOfTheTable) {
    const std::pair<SInt32, const char*> cases[] = {
        {0, "Motorola 68010"},
        {1, "Motorola 68010"},
        {2, "Motorola 68020"},
        {3, "Motorola 68030"},
        {4, "Motorola 68040"},
        {0x101, "PowerPC 601"},
        {0x103, "PowerPC 603"},
        {0x104, "PowerPC 604"},
        {0x106, "PowerPC 603e"},
        {0x107, "PowerPC 603ev"},
        {0x108, "PowerPC G3 (750)"},
        {0x109, "PowerPC 604e"},
        {0x10A, "PowerPC 604ev"},
        {0x10C, "PowerPC G4 (7400)"},
        {0x110, "PowerPC G4 (7450)"},
        {0x111, "PowerPC G4 (7455)"},
        {0x112, "PowerPC G4 (7447)"},
        {0x113, "PowerPC G4 (7457)"},
        {0x139, "PowerPC G5 (970)"},
        {0x13C, "PowerPC G5 (970FX)"},
        {0x105, "Not Recognized (261)"},
        {-1, "Not Recognized (-1)"},
        {5, "Not Recognized (5)"},
        {INT32_MIN, "Not Recognized (-2147483648)"},
        {INT32_MAX, "Not Recognized (2147483647)"},
    };
    // Codes outside the table come back in signed decimal, so 0x105 reads as 261, and the extreme
    // values check that the sign and all ten digits survive.
    for (const auto& [code, name] : cases)
        EXPECT_EQ(Render([&](StringPtr s) { CPUTypeToString(code, s); }), name) << code;
    // A null destination has to be ignored. The call passes by returning.
    CPUTypeToString(0, nullptr);
}

TEST(MachineTypeToString, FetchesTheEntryOfEachCode) {
    auto names = MachineNameListing();
    // Checked first because the operator[] lookups below would quietly create empty names for
    // missing entries, and an empty result would then match them.
    ASSERT_EQ(names.size(), 39u);
    for (int entry = 1; entry <= 39; ++entry) EXPECT_FALSE(names[entry].empty()) << entry;
    const std::pair<SInt32, int> cases[] = {
        {0, 39},   {39, 5},   {40, 4},   {47, 3},   {55, 6},   {57, 7},   {58, 8},    {65, 9},
        {67, 12},  {68, 14},  {69, 16},  {74, 18},  {75, 19},  {100, 20}, {108, 21},  {109, 22},
        {112, 23}, {128, 24}, {306, 26}, {307, 27}, {310, 25}, {312, 28}, {313, 29},  {314, 30},
        {406, 31}, {510, 32}, {512, 33}, {513, 35}, {514, 36}, {515, 37}, {1206, 38},
    };
    // The table maps machine codes to entry numbers, which don't follow the same order: code 0
    // uses entry 39, the last one.
    for (const auto& [code, entry] : cases)
        EXPECT_EQ(Render([&](StringPtr s) { MachineTypeToString(code, s); }), names[entry]) << code;
    // Entries 1 and 2 are not machine names but the text before and after the number of an unknown
    // code. 41 lies in the gap between the known codes 40 and 47.
    for (SInt32 unknown : {41, -1, 1, INT32_MIN})
        EXPECT_EQ(Render([&](StringPtr s) { MachineTypeToString(unknown, s); }),
                  names[1] + std::to_string(unknown) + names[2]);
    EXPECT_NE(vesko::resources::LibraryResourcePath(), "");
}

TEST(MachineTypeToString, IsEmptyOrTheBareNumberWithoutTheList) {
    vesko::test::TempDir empty;
    ResourcesAt nowhere(empty.str());
    // For a known code the whole text comes from the list, so nothing is left without it. An
    // unknown code loses only the words around the number, which is why 41 still prints as "41".
    EXPECT_EQ(Render([](StringPtr s) { MachineTypeToString(1206, s); }), "");
    EXPECT_EQ(ResError(), resNotFound);
    EXPECT_EQ(Render([](StringPtr s) { MachineTypeToString(41, s); }), "41");
    EXPECT_EQ(vesko::resources::LibraryResourcePath(), "");
}

TEST(ClockSpeedToDouble, GivesMegahertzToTheLastBit) {
    const std::pair<SInt32, double> cases[] = {
        {1000000000, 1000.5},
        {1250000000, 1250.5},
        {867000000, 867.5},
        {500, 500.5},
        {867, 868.3466796875},
        {0, 0.5},
        {1, 2.0},
        {999999, 1000000.4536733627},
        {1000000, 1.5},
        {-7, -13.5},
        {-10, -9.5},
    };
    // The doubles are compared exactly, so regrouping the arithmetic can fail this test even if
    // the value looks the same. In these rows whole multiples of a million give the megahertz plus
    // one half: 1250000000 gives 1250.5.
    for (const auto& [clock, mhz] : cases) EXPECT_EQ(ClockSpeedToDouble(clock), mhz) << clock;
    // The factor 2.0 makes the expected value a double before the multiplication, which would
    // overflow in 32 bits.
    EXPECT_EQ(ClockSpeedToDouble(INT32_MIN), 2.0 * INT32_MIN + 0.5);
}

TEST(OSVersion, TextAndNumberOfVersionWords) {
    // A word reads as hexadecimal digits: 0x1049 has 10 in the high byte, then 4 and 9. The text
    // drops a last digit of 0, so 0x1040 is "10.4". The number adds tenths and hundredths, 10 +
    // 0.4 + 0.09 = 10.49. In 0x12A0 the digit A counts as 10, which gives ':', the character ten
    // places after '0', and 12 + 1.0 as the number.
    const std::tuple<SInt32, const char*, double> cases[] = {
        {0x1049, "10.4.9", 10.49}, {0x1040, "10.4", 10.4},
        {0x0922, "9.2.2", 9.22},   {0x0860, "8.6", 8.6},
        {0x1000, "10.0", 10.0},    {0x0100, "1.0", 1.0},
        {0x1003, "10.0.3", 10.03}, {0x1039, "10.3.9", 10.39},
        {0, "0.0", 0.0},           {0x12A0, "12.:", 12.0 + 10 * 0.1},
    };
    for (const auto& [word, text, number] : cases) {
        EXPECT_EQ(Render([&](StringPtr s) { OSVersionToString(word, s); }), text) << word;
        // Sums of tenths and hundredths are not exact in binary, so this comparison allows a few
        // units in the last place.
        EXPECT_DOUBLE_EQ(OSVersionToDouble(word), number) << word;
    }
    // The text uses the low 16 bits only, while the number takes in the upper digits as well. For
    // -1 the upper six digits, 15 each, would alone come to 1666665, hence the bound of a million.
    EXPECT_EQ(Render([](StringPtr s) { OSVersionToString(0x7FFF1049, s); }), "10.4.9");
    // A negative word is taken unsigned, so the digit loop ends.
    EXPECT_GT(OSVersionToDouble(-1), 1e6);
}

class SystemVersion : public ::testing::Test {
protected:
    // The cached version belongs to the whole process, so it is dropped on both sides of a test:
    // before, in case earlier code has asked already, and after, so that a made-up version does
    // not reach later tests.
    void SetUp() override { vesko::util::ResetSystemVersionCache(); }
    void TearDown() override {
        vesko::toolbox::SetGestaltFailure(noErr);
        unsetenv("VESKO_SYSTEM_VERSION");
        vesko::util::ResetSystemVersionCache();
    }
};

TEST_F(SystemVersion, AsksTheHostOnceAndCaches) {
    setenv("VESKO_SYSTEM_VERSION", "10.3.9", 1);
    // The counter runs on across tests, so only the difference means anything.
    long before = vesko::toolbox::GestaltCallCount();
    EXPECT_EQ(GetSystemVersion(), 0x1039u);
    setenv("VESKO_SYSTEM_VERSION", "10.4", 1);
    // The changed setting has no effect because the first answer is kept, and the RunningOn tests
    // below follow that cached 10.3.9 too.
    EXPECT_EQ(GetSystemVersion(), 0x1039u);
    EXPECT_EQ(vesko::toolbox::GestaltCallCount() - before, 1);
    EXPECT_TRUE(RunningOnCarbonXdot3());
    EXPECT_FALSE(RunningOnCarbonXdot4());
}

TEST_F(SystemVersion, RetriesAfterAFailure) {
    vesko::toolbox::SetGestaltFailure(gestaltUndefSelectorErr);
    EXPECT_EQ(GetSystemVersion(), 0u);
    EXPECT_FALSE(RunningOnCarbonX());
    vesko::toolbox::SetGestaltFailure(noErr);
    // Read only after the failed attempts, so the difference counts the single call that succeeds.
    // A failure gives 0 and is not cached, otherwise one bad answer would make the process look
    // like an old system until it ends.
    long before = vesko::toolbox::GestaltCallCount();
    EXPECT_EQ(GetSystemVersion(), 0x1049u);  // the default answer
    EXPECT_EQ(vesko::toolbox::GestaltCallCount() - before, 1);
}

TEST_F(SystemVersion, TestsCompareWithTheirBounds) {
    struct Case {
        const char* setting;
        bool x, x2, x3, x4;
    } cases[] = {
        {"0x0922", false, false, false, false}, {"0x1000", true, false, false, false},
        {"10.1.5", true, false, false, false},  {"10.2", true, true, false, false},
        {"0x1039", true, true, true, false},    {"0x1040", true, true, true, true},
        {"10.5.8", true, true, true, true},
    };
    // The settings lie on both sides of the bounds, such as 0x1039 and 0x1040 for the last test.
    // Without the reset in the loop, every row would see the answer of the first.
    for (const auto& c : cases) {
        setenv("VESKO_SYSTEM_VERSION", c.setting, 1);
        vesko::util::ResetSystemVersionCache();
        EXPECT_EQ(RunningOnCarbonX(), c.x) << c.setting;
        EXPECT_EQ(RunningOnCarbonXdot2(), c.x2) << c.setting;
        EXPECT_EQ(RunningOnCarbonXdot3(), c.x3) << c.setting;
        EXPECT_EQ(RunningOnCarbonXdot4(), c.x4) << c.setting;
    }
}

TEST(GetLongDateTime, TakesTheClockIntoTheLowWord) {
    for (UInt32 clock : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
        vesko::toolbox::SetFixedDateTime(clock);
        // Starting from -5 sets the bits of the high word, so writing just the low half would
        // show. The clock values from 0x80000000 up would turn negative if they were widened as
        // signed numbers.
        LongDateTime t = -5;
        GetLongDateTime(&t);
        EXPECT_EQ(t, LongDateTime(clock));
    }
    vesko::toolbox::ClearFixedDateTime();
    LongDateTime now = -1;
    GetLongDateTime(&now);
    EXPECT_GT(now, LongDateTime(3700000000u));  // after 2021
    GetLongDateTime(nullptr);
}

TEST(TimeDateString, TimeSpaceAndDate) {
    // Times count in seconds from the start of 1904, and negative values go back before it.
    // 4295014155 is 2^32 + 46859, past the range of a 32-bit clock. 5097600 is 59 days, which
    // reaches February 29 since 1904 is a leap year. The two extremes need a year wider than 32
    // bits. Unwanted seconds are dropped, not rounded.
    const std::tuple<LongDateTime, Boolean, DateForm, const char*> cases[] = {
        {0, false, longDate, "12:00 AM Friday, January 1, 1904"},
        {0, true, longDate, "12:00:00 AM Friday, January 1, 1904"},
        {0, false, shortDate, "12:00 AM 1/1/1904"},
        {0, false, abbrevDate, "12:00 AM Fri, Jan 1, 1904"},
        {-1, true, longDate, "11:59:59 PM Thursday, December 31, 1903"},
        {4295014155LL, false, longDate, "7:29 PM Monday, February 6, 2040"},
        {6185289600LL, false, longDate, "12:00 AM Friday, January 1, 2100"},
        {5097600 + 43200, false, longDate, "12:00 PM Monday, February 29, 1904"},
        {INT64_MIN, true, longDate, "8:29:52 AM Monday, January 25, -292277022723"},
        {INT64_MAX, true, longDate, "3:30:07 PM Monday, December 4, 292277026530"},
    };
    for (const auto& [secs, wantSecs, form, text] : cases) {
        LongDateTime t = secs;
        EXPECT_EQ(Render([&](StringPtr s) { TimeDateString(&t, wantSecs, form, s); }), text) << secs;
    }
    // A missing date must still write an empty string. Leaving the buffer alone would show the
    // filler from Render.
    EXPECT_EQ(Render([](StringPtr s) { TimeDateString(nullptr, false, longDate, s); }), "");
}

TEST(MemorySizeToString, EveryRangeAndBoundary) {
    // Tenths are cut off, not rounded: 1535 / 1024 is 1.499 and prints as 1.4. Negative sizes are
    // taken as unsigned 32-bit values, so INT32_MIN is 2048 MB and -1 lies above the limit of 4095
    // MB.
    const std::pair<Size, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 kB"},
        {1535, "1.4 kB"},
        {1536, "1.5 kB"},
        {1048575, "1023.9 kB"},
        {1048576, "1.0 MB"},
        {536870912, "512.0 MB"},
        {Size(4293918720u), "4095.0 MB"},
        {Size(4293918721u), "> 4 GB"},
        {-1, "> 4 GB"},
        {INT32_MIN, "2048.0 MB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Render([&](StringPtr s) { MemorySizeToString(bytes, s); }), text) << bytes;
}

TEST(Memory64BitToString, EveryRangeUpToTheTop) {
    // The unit changes later than in the function above: at 10 kB and 10 MB, then at 100 GB and
    // 100 TB. So 1048576 is still 1024.0 kB. The largest value is one byte short of 16777216 TB,
    // and cutting off the tenths keeps it at 16777215.9.
    const std::pair<UInt64, const char*> cases[] = {
        {0, "0 bytes"},
        {10239, "10239 bytes"},
        {10240, "10.0 kB"},
        {1048576, "1024.0 kB"},
        {10485759, "10239.9 kB"},
        {10485760, "10.0 MB"},
        {80000000000ULL, "76293.9 MB"},
        {107374182399ULL, "102399.9 MB"},
        {107374182400ULL, "100.0 GB"},
        {250000000000ULL, "232.8 GB"},
        {109951162777599ULL, "102399.9 GB"},
        {109951162777600ULL, "100.0 TB"},
        {UINT64_MAX, "16777215.9 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Render([&](StringPtr s) { Memory64BitToString(bytes, s); }), text) << bytes;
}

TEST(BitPatternToString, ThirtyTwoDigitsHighBitFirst) {
    EXPECT_EQ(Render([](StringPtr s) { BitPatternToString(5, s); }), std::string(29, '0') + "101");
    EXPECT_EQ(Render([](StringPtr s) { BitPatternToString(0x80000000u, s); }), "1" + std::string(31, '0'));
    EXPECT_EQ(Render([](StringPtr s) { BitPatternToString(0xFFFFFFFFu, s); }), std::string(32, '1'));
    BitPatternToString(1, nullptr);
    MemorySizeToString(1, nullptr);
    Memory64BitToString(1, nullptr);
}

TEST(TimeIntervalToString, EveryRowOfTheTable) {
    // The flags select a style: 0 spells the units out, 1 abbreviates them and 2 uses colons.
    // Adding 4 stops after two units, and a unit of zero uses up one of them: 86405 gives "1 day",
    // because the empty hours come before the 5 seconds. The second column is the unit of the
    // duration, so 61 with unit 1 is 61 minutes. A year has 365 days. INT32_MIN ends in 8 seconds
    // where INT32_MAX ends in 7, since its magnitude is one greater.
    const std::tuple<SInt32, SInt32, SInt32, const char*> cases[] = {
        {3725, 0, 0, "1 hour 2 minutes 5 seconds"},
        {3725, 0, 1, "1h 2m 5s"},
        {3725, 0, 2, "1: 2: 5"},
        {3725, 0, 4, "1 hour 2 minutes"},
        {3661, 0, 5, "1h 1m"},
        {0, 0, 0, "0"},
        {-90, 0, 0, "- 1 minute 30 seconds"},
        {60, 0, 0, "1 minute"},
        {60, 0, 2, "1:"},
        {3600, 0, 2, "1: 0:"},
        {86405, 0, 0, "1 day 5 seconds"},
        {86405, 0, 4, "1 day"},
        {90061, 0, 0, "1 day 1 hour 1 minute 1 second"},
        {90061, 0, 2, "1  1: 1: 1"},
        {31536000, 0, 0, "1 year"},
        {2147483647, 0, 0, "68 years 35 days 3 hours 14 minutes 7 seconds"},
        {61, 1, 0, "1 hour 1 minute"},
        {366, 3, 0, "1 year 1 day"},
        {730, 3, 1, "2y"},
        {0, 6, 0, "0"},
        {0, 1, 2, "00:"},
        {3, 4, 0, "3 seconds"},
        {INT32_MIN, 0, 0, "- 68 years 35 days 3 hours 14 minutes 8 seconds"},
        // A count of years above the signed range keeps its digits.
        {INT32_MIN, kTimeUnitYears, 0, "- 2147483648 years"},
        {3, 5, 1, "3s"},
    };
    for (const auto& [duration, unit, flags, text] : cases)
        EXPECT_EQ(Render([&](StringPtr s) { TimeIntervalToString(duration, unit, flags, s); }), text)
            << duration << " " << unit << " " << flags;
    TimeIntervalToString(5, 0, 0, nullptr);
}

TEST(TimeIntervalToStringRecursion, SharesOnePrecisionCount) {
    Str255 out{};
    SInt32 count = 1;
    // The count goes down once for each of hours, minutes and seconds, 1 - 3 = -2, and text is
    // added only while some is left. The largest unit takes its share first, so a count of 1 keeps
    // the hour.
    TimeIntervalToStringRecursion(3725, kTimeUnitSeconds, 0, &count, out);
    EXPECT_EQ(P(out), "1 hour");
    EXPECT_EQ(count, -2);  // three units visited
    count = 0;
    // The second call has to start from an empty string, so that "1 hour" from the first can't mix
    // with its result.
    out[0] = 0;
    TimeIntervalToStringRecursion(3725, kTimeUnitSeconds, 0, &count, out);
    EXPECT_EQ(P(out), "");
}

}  // namespace
