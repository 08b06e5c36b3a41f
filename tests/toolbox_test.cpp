// Host services of the platform layer: Gestalt, numbers, dates and the
// read side of the Resource Manager.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/toolbox/DateTime.h"
#include "platform/toolbox/Gestalt.h"
#include "platform/toolbox/TextUtils.h"
#include "tests/support/TestSupport.h"
#include "platform/toolbox/GestaltTestAids.h"
#include "platform/resources/ResourcesTestAids.h"

namespace {

// Gestalt answers, number and date texts, and string lists in resource forks are checked against
// fixed tables. P turns a length-prefixed Pascal string into a std::string for these comparisons.
// Fork builds a resource image in memory and Entry looks a string up in it; the damage test alters
// that image first, and the GetIndString tests write it to disk to go through the public call. The
// environment settings and the forced Gestalt failure are shared by the whole process, so tests
// that change them put them back, and ResetLibraryResources follows each change of
// VESKO_RESOURCES.
std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

TEST(Gestalt, SystemVersionSetting) {
    // The version word has two decimal digits in the high byte and one hex digit for each later
    // part: "9.2.2" gives 0x0922. A part above 9 is held at 9, so "10.4.11" gives 0x1049. Text
    // that does not parse gives 0.
    const std::pair<const char*, UInt32> cases[] = {
        {"10.4.9", 0x1049},  {"0x1049", 0x1049}, {"0X1039", 0x1039},
        {"10.4", 0x1040},    {"9.2.2", 0x0922},  {"10", 0x1000},
        {"10.4.11", 0x1049}, {"0x0", 0},         {"", 0},
        {"10.", 0},          {"ten", 0},         {"10.4.9.1", 0},
        {"100.1", 0},        {"0x123456789", 0},
    };
    for (const auto& [text, word] : cases) EXPECT_EQ(vesko::toolbox::ParseSystemVersion(text), word) << text;

    SInt32 answer = 0;
    setenv("VESKO_SYSTEM_VERSION", "0x1039", 1);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &answer), noErr);
    EXPECT_EQ(answer, 0x1039);
    // The setting takes effect between two calls without a reset, and unreadable text falls back
    // to 0x1049 instead of failing.
    setenv("VESKO_SYSTEM_VERSION", "not a version", 1);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &answer), noErr);
    EXPECT_EQ(answer, 0x1049);
    unsetenv("VESKO_SYSTEM_VERSION");

    // The 7 shows that an unknown selector leaves the caller's answer untouched.
    answer = 7;
    EXPECT_EQ(Gestalt(FourCC("none"), &answer), gestaltUndefSelectorErr);
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, nullptr), paramErr);
    // The forced result stays in force until it is set back to noErr, which later Gestalt calls in
    // this program depend on.
    vesko::toolbox::SetGestaltFailure(-1);
    EXPECT_EQ(Gestalt(gestaltSystemVersion, &answer), -1);
    vesko::toolbox::SetGestaltFailure(noErr);
}

TEST(NumToString, SignedDecimal) {
    // INT32_MIN is the edge case: its magnitude does not fit in an SInt32, so plain negation would
    // overflow.
    const std::pair<SInt32, const char*> cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {1000000, "1000000"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const auto& [n, text] : cases) {
        Str255 s;
        NumToString(n, s);
        EXPECT_EQ(P(s), text);
    }
}

TEST(DateTexts, CivilFieldsAcrossTheWholeRange) {
    // Seconds count from midnight on January 1, 1904, a Friday, with Sunday as weekday 0. Day 59
    // is February 29: 31 days of January plus 28, and (5 + 59) mod 7 gives Monday, 1. The value
    // 4294967296 is the first that no longer fits in 32 unsigned bits.
    struct Case {
        LongDateTime secs;
        int64_t year;
        int month, day, weekday, hour, minute, second;
    } cases[] = {
        {0, 1904, 1, 1, 5, 0, 0, 0},
        {-1, 1903, 12, 31, 4, 23, 59, 59},
        {86400LL * 59, 1904, 2, 29, 1, 0, 0, 0},
        {86400LL * 60, 1904, 3, 1, 2, 0, 0, 0},
        {4294967296LL, 2040, 2, 6, 1, 6, 28, 16},
        {INT64_MIN, -292277022723LL, 1, 25, 1, 8, 29, 52},
        {INT64_MAX, 292277026530LL, 12, 4, 1, 15, 30, 7},
    };
    for (const auto& c : cases) {
        // Negative times must round down to the day before: -1 is 23:59:59 on December 31, 1903,
        // not a negative time of day.
        auto t = vesko::toolbox::CivilFromLongDateTime(c.secs);
        EXPECT_EQ(t.year, c.year) << c.secs;
        EXPECT_EQ(t.month, c.month) << c.secs;
        EXPECT_EQ(t.day, c.day) << c.secs;
        EXPECT_EQ(t.weekday, c.weekday) << c.secs;
        EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, c.hour * 3600 + c.minute * 60 + c.second) << c.secs;
    }
}

TEST(DateTexts, TimeAndDateForms) {
    Str255 s;
    // 43509 seconds, or 12:05:09; the noon hour must read as 12 PM, not 0 PM. The flag in the
    // second argument adds the seconds.
    LongDateTime noon = 12 * 3600 + 5 * 60 + 9;
    LongTimeString(&noon, false, nullptr, s);
    EXPECT_EQ(P(s), "12:05 PM");
    LongTimeString(&noon, true, nullptr, s);
    EXPECT_EQ(P(s), "12:05:09 PM");
    LongDateTime lastSecond = 86399;
    LongTimeString(&lastSecond, true, nullptr, s);
    EXPECT_EQ(P(s), "11:59:59 PM");
    LongDateTime early = INT64_MIN;
    LongDateString(&early, shortDate, s, nullptr);
    EXPECT_EQ(P(s), "1/25/-292277022723");
    LongDateString(&early, abbrevDate, s, nullptr);
    EXPECT_EQ(P(s), "Mon, Jan 25, -292277022723");
    // A null date must empty the string, which still holds the text of the call before.
    LongDateString(nullptr, longDate, s, nullptr);
    EXPECT_EQ(s[0], 0);
    LongDateTime zero = 0;
    LongDateString(&zero, 9, s, nullptr);  // unknown forms read as the long form
    EXPECT_EQ(P(s), "Friday, January 1, 1904");
}

// A resource fork image with one 'STR#' 2049 of the given entries.
std::vector<unsigned char> Fork(const std::vector<std::string>& entries) {
    // The list body is a big-endian 16-bit count followed by the strings, each behind a length
    // byte. {"one", "two"} takes 2 + 4 + 4 = 10 bytes.
    std::vector<unsigned char> body{static_cast<unsigned char>(entries.size() >> 8),
                                    static_cast<unsigned char>(entries.size())};
    for (const auto& e : entries) {
        // One byte holds the length, so an entry may have at most 255 characters.
        body.push_back(static_cast<unsigned char>(e.size()));
        body.insert(body.end(), e.begin(), e.end());
    }
    std::vector<unsigned char> f(256, 0);
    // Reads f.data() afresh on each call, because the resizes below may move the buffer.
    auto put32 = [&](size_t at, uint32_t v) { StoreBE<UInt32>(f.data() + at, v); };
    // The data area holds one resource: a four-byte length, then the body.
    uint32_t dataLen = 4 + uint32_t(body.size());
    f.resize(256 + dataLen);
    put32(256, uint32_t(body.size()));
    std::copy(body.begin(), body.end(), f.begin() + 260);
    size_t map = f.size();
    // The map takes 50 bytes: a 28-byte header, a 2-byte type count, one 8-byte type entry and one
    // 12-byte reference.
    f.resize(map + 28 + 2 + 8 + 12, 0);
    // The fork header gives the data offset, map offset, data length and map length, in that
    // order.
    put32(0, 256);
    put32(4, uint32_t(map));
    put32(8, dataLen);
    put32(12, 28 + 2 + 8 + 12);
    StoreBE<UInt16>(f.data() + map + 24, 28);  // type list
    StoreBE<UInt16>(f.data() + map + 26, 50);  // name list (empty)
    StoreBE<UInt16>(f.data() + map + 28, 0);   // one type
    StoreBE<UInt32>(f.data() + map + 30, FourCC("STR#"));
    // Counts in the map are stored less one, so 0 stands for a single item.
    StoreBE<UInt16>(f.data() + map + 34, 0);   // one resource
    // Measured from the type list at map + 28, so 10 leads to map + 38, where the resource ID is
    // written next.
    StoreBE<UInt16>(f.data() + map + 36, 10);  // its reference list
    StoreBE<SInt16>(f.data() + map + 38, 2049);
    // The attributes and the three-byte data offset after this stay zero, which places the
    // resource at the start of the data area.
    StoreBE<UInt16>(f.data() + map + 40, 0xFFFF);  // no name
    return f;
}

// Keeps the outcomes apart: a damaged fork, an absent resource, a missing index and a real entry,
// which may itself be empty. The range check ensures that a successful lookup lies inside the
// image.
std::string Entry(const std::vector<unsigned char>& fork, int index) {
    size_t offset = 0, size = 0;
    bool damaged = false;
    Str255 out{};
    if (!vesko::resources::FindResourceData(fork.data(), fork.size(), kStringListResType, 2049, &offset, &size,
                                            &damaged))
        return damaged ? "<damaged>" : "<absent>";
    EXPECT_LE(offset + size, fork.size());
    if (!vesko::resources::StringListEntry(fork.data() + offset, size, index, out)) return "<no entry>";
    return P(out);
}

TEST(ResourceFork, FindsStringListEntries) {
    auto fork = Fork({"one", "", "three"});
    EXPECT_EQ(Entry(fork, 1), "one");
    EXPECT_EQ(Entry(fork, 2), "");
    EXPECT_EQ(Entry(fork, 3), "three");
    // Indexes count from 1, so 0 is refused just like one past the last entry.
    EXPECT_EQ(Entry(fork, 0), "<no entry>");
    EXPECT_EQ(Entry(fork, 4), "<no entry>");
    size_t offset, size;
    bool damaged;
    // A resource that is simply not there must be reported as absent, with the damage flag
    // cleared.
    EXPECT_FALSE(vesko::resources::FindResourceData(fork.data(), fork.size(), kStringListResType, 2050, &offset, &size,
                                                    &damaged));
    EXPECT_FALSE(damaged);
    EXPECT_FALSE(
        vesko::resources::FindResourceData(fork.data(), fork.size(), FourCC("TEXT"), 2049, &offset, &size, &damaged));
    EXPECT_FALSE(damaged);
}

TEST(ResourceFork, DamageNeverReadsOutsideTheImage) {
    // The map is the last 50 bytes, so in this 320-byte image it starts at 270.
    const size_t map = Fork({"one", "two"}).size() - 50;
    // Each case overwrites `width` bytes at `at` in an otherwise good image. Offset 260 is the
    // string count and 266 the length byte of "two", after 2 count bytes and the 4 bytes of "one".
    // `entry2` is what looking up the second string must then give.
    struct Damage {
        const char* what;
        size_t at;
        int width;
        uint32_t value;
        const char* entry2;
    } cases[] = {
        {"data offset past the end", 0, 4, 0xFFFFFFF0u, "<damaged>"},
        {"data length past the end", 8, 4, 0xFFFFFFFFu, "<damaged>"},
        {"map offset past the end", 4, 4, 0x7FFFFFFFu, "<damaged>"},
        {"map length past the end", 12, 4, 0xFFFFFFFFu, "<damaged>"},
        {"map too short", 12, 4, 10, "<damaged>"},
        {"type list past the map", map + 24, 2, 0xFFF0, "<damaged>"},
        {"too many types", map + 28, 2, 0x0100, "<damaged>"},
        {"too many references", map + 34, 2, 0x0100, "<damaged>"},
        {"reference list past the map", map + 36, 2, 0xFFF0, "<damaged>"},
        {"resource data past the data area", map + 42, 2, 0x00FF, "<damaged>"},
        {"resource length past the data area", 256, 4, 0x7FFFFFFFu, "<damaged>"},
        {"string count above the strings", 260, 2, 0x0005, "two"},
        {"string length past the body", 266, 1, 200, "<no entry>"},
    };
    for (const auto& c : cases) {
        auto fork = Fork({"one", "two"});
        if (c.width == 4)
            StoreBE<UInt32>(fork.data() + c.at, c.value);
        else if (c.width == 2)
            StoreBE<UInt16>(fork.data() + c.at, UInt16(c.value));
        else
            fork[c.at] = static_cast<unsigned char>(c.value);
        EXPECT_EQ(Entry(fork, 2), c.entry2) << c.what;
        // With the count raised to 5, index 5 passes the count but runs off the end of the body,
        // so it gives no entry while entry 2 still reads. The other cases fail alike for both
        // indexes.
        EXPECT_EQ(Entry(fork, 5), c.entry2 == std::string("two") ? "<no entry>" : c.entry2) << c.what;
    }
    // Cuts the image at every shorter length, from empty to one byte short. The map comes last, so
    // each cut loses part of it and the lookup must not succeed.
    for (size_t cut = 0; cut < Fork({"one", "two"}).size(); ++cut) {
        auto fork = Fork({"one", "two"});
        fork.resize(cut);
        EXPECT_NE(Entry(fork, 2), "two") << cut;
    }
}

TEST(GetIndString, ReadsTheLibraryResourceFileNamedBySetting) {
    vesko::test::TempDir dir;
    auto fork = Fork({"first", "second"});
    {
        // The inner block closes the stream, so the whole fork is on disk before it is read.
        std::ofstream out(dir / vesko::resources::kLibraryResourceFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(fork.data()), std::streamsize(fork.size()));
    }
    // The setting may name either the folder holding the resource file or the file itself.
    for (const std::string& setting : {dir.str(), (dir / vesko::resources::kLibraryResourceFile).string()}) {
        setenv("VESKO_RESOURCES", setting.c_str(), 1);
        vesko::resources::ResetLibraryResources();
        Str255 s;
        GetIndString(s, 2049, 2);
        EXPECT_EQ(P(s), "second");
        EXPECT_EQ(ResError(), noErr);
        // Past the last entry the string is emptied, not left as "second", and ResError tells that
        // nothing was found.
        GetIndString(s, 2049, 3);
        EXPECT_EQ(P(s), "");
        EXPECT_EQ(ResError(), resNotFound);
        GetIndString(s, 128, 1);
        EXPECT_EQ(P(s), "");
    }
    {
        std::ofstream out(dir / "junk", std::ios::binary);
        out << "not a resource fork at all";
    }
    setenv("VESKO_RESOURCES", (dir / "junk").c_str(), 1);
    vesko::resources::ResetLibraryResources();
    // Filled with "xyz" so that an empty result proves the call wrote to it.
    Str255 s{3, 'x', 'y', 'z'};
    GetIndString(s, 2049, 1);
    EXPECT_EQ(P(s), "");
    // A file that exists but is no resource fork is told apart from a missing string by
    // mapReadErr.
    EXPECT_EQ(ResError(), mapReadErr);
    unsetenv("VESKO_RESOURCES");
    vesko::resources::ResetLibraryResources();
}

}  // namespace

namespace {

// A copy of the shared library inside an importer bundle finds the resource
// file in the bundle's Contents/Resources folder.
TEST(GetIndString, FindsTheResourceFileInsideABundle) {
    const std::filesystem::path library = std::filesystem::path(VESKO_BINARY_DIR) / "lib" / "libvesko.so";
    ASSERT_TRUE(std::filesystem::exists(library));
    vesko::test::TempDir dir;
    auto contents = dir / "Test.mdimporter" / "Contents";
    std::filesystem::create_directories(contents / "MacOS");
    std::filesystem::create_directories(contents / "Resources");
    // A copy, not a link, gives the loaded library a path of its own inside the bundle.
    std::filesystem::copy_file(library, contents / "MacOS" / "Test");
    auto fork = Fork({"inside the bundle", ")"});
    {
        std::ofstream out(contents / "Resources" / vesko::resources::kLibraryResourceFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(fork.data()), std::streamsize(fork.size()));
    }
    // With no setting, the resource file has to be found from the bundle around the loaded
    // library.
    unsetenv("VESKO_RESOURCES");
    void* so = dlopen((contents / "MacOS" / "Test").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(so, nullptr) << dlerror();
    using GetIndStringFn = void (*)(Str255, SInt16, SInt16);
    // Looked up through the handle, so the call goes into the bundled copy and not to the
    // GetIndString this test file calls by name.
    auto getIndString = reinterpret_cast<GetIndStringFn>(dlsym(so, "GetIndString"));
    ASSERT_NE(getIndString, nullptr);
    Str255 s{};
    getIndString(s, 2049, 1);
    EXPECT_EQ(P(s), "inside the bundle");
    // Closed only after the last call through getIndString, whose code goes away with the library.
    dlclose(so);
}

}  // namespace
