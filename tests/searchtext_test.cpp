// Search text of nodes, properties and jobs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "library/jobs/Jobs.h"
#include "library/search/SearchText.h"
#include "platform/memory/Memory.h"
#include "tests/support/TestSupport.h"
#include "platform/memory/MemoryTestAids.h"

namespace {

using vesko::test::ForEachAllocationFailure;

// The text of a handle up to its terminator; checks the handle is exactly
// 4 bytes longer and zero after the text.
std::string TextOf(Handle h) {
    // A null handle becomes a visible word, so a missing text fails the caller's comparison with a
    // readable message instead of being dereferenced.
    if (h == nullptr) return "<null>";
    Size size = GetHandleSize(h);
    // The search for the terminator is bounded by the handle size. A text that fills its handle
    // gives len == size, so the size check reports it and nothing past the block is read.
    size_t len = strnlen(*h, size_t(size));
    EXPECT_EQ(size_t(size), len + 4) << "handle size";
    for (Size i = Size(len); i < size; ++i) EXPECT_EQ((*h)[i], 0) << "byte " << i << " after the text";
    return std::string(*h, len);
}

// Takes ownership: the handle is disposed of here and must not be used afterwards. A null handle
// passes through as "<null>".
std::string TakeText(Handle h) {
    std::string s = TextOf(h);
    if (h != nullptr) DisposeHandle(h);
    return s;
}

// Lowers ASCII letters by arithmetic instead of through the locale, so bytes above 0x7F stay as
// they are, as the texts under test require.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Finds the entry by the number that starts its line and returns what follows the first tab. Blank
// lines and lines starting with '#' are skipped before std::stoi, which throws on a line without a
// leading number. An index that isn't listed gives an empty string.
std::string MachineEntry(int index) {
    std::ifstream in(std::string(VESKO_SOURCE_DIR) + "/data/MachineNames.txt");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && std::stoi(line) == index) return line.substr(line.find('\t') + 1);
    return "";
}

// Clears the field first, so no earlier text remains behind a shorter one. A text of N bytes or
// more fills the field and leaves it without a terminator.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Everything but the name and the address stays zero, so the rest of such a node's text is that of
// an all-zero report.
NodeExtendedStruct Node(const std::string& name, const std::string& ip) {
    NodeExtendedStruct n{};
    SetText(n.na.n.name, name);
    SetText(n.na.ipAddr, ip);
    return n;
}

// A node that reports a busy dual G5.
NodeExtendedStruct FullNode(const std::string& name) {
    // The values are picked so that each rendering can be worked out by hand. 536870912 is 512 *
    // 1048576, hence "512.0 mb"; 250000000000 / 2^30 is 232.83, hence "232.8 gb"; version 0x1049
    // reads as 10.4.9. The time counts seconds from January 1, 1904, a leap year, so 366 days lead
    // to January 1, 1905, and 13.5 hours more to 1:30 pm.
    NodeExtendedStruct n = Node(name, "10.0.0.1");
    StatusStruct& s = n.extra.status;
    s.flags = kStatusFlagBusy | kStatusFlagPro;
    s.machineType = 406;
    s.cpuType = 0x139;
    s.osVersion = 0x1049;
    s.load = 0.25f;
    s.freeMem = 536870912;
    s.mflops = 1234.5f;
    s.numProcessors = 2;
    s.processorClockSpeed = 2000000000;
    s.logicalRAMSize = 1048576;
    s.freeDiskSpace = 250000000000ULL;
    s.physicalRAMSize = -1;
    s.timeStamp = 86400LL * 366 + 13 * 3600 + 30 * 60;
    s.veskoVersion = 0x0210;
    return n;
}

std::string FullNodeText(const std::string& name) {
    return Lower(name) + " 10.0.0.1 busy pro " + Lower(MachineEntry(31)) +
           " powerpc g5 (970) 10.4.9 0.250000 512.0 mb 1234.500000 flops 2 processors dual 2.0005 ghz 1.0 mb "
           "232.8 gb > 4 gb 1:30 pm sunday, january 1, 1905 2.1 vesko ";
}

// Empty items keep their separators: the empty name and the empty address each leave one space,
// hence the two spaces before "okay". The clock of 0 shows as 0.5 mhz because of the added half.
TEST(NodeText, AllZeroReportWordForWord) {
    NodeExtendedStruct n{};
    EXPECT_EQ(TakeText(NewStringHandleOfNodeExtended(&n)),
              "  okay " + Lower(MachineEntry(39)) +
                  " motorola 68010 0.0 0.000000 0 bytes 0.000000 flops 0 processors 0.5 mhz 0 bytes 0 bytes 0 bytes "
                  "12:00 am friday, january 1, 1904 0.0 vesko ");
    EXPECT_EQ(NewStringHandleOfNodeExtended(nullptr), nullptr);
}

TEST(NodeText, FullReportLowerCased) {
    NodeExtendedStruct n = FullNode("NodeA");
    EXPECT_EQ(TakeText(NewStringHandleOfNodeExtended(&n)), FullNodeText("NodeA"));
}

// Each case changes only the flags, the processor count and the clock. "pro" is added to either
// "busy" or "okay", "dual" appears for exactly two processors, and small clock values are read as
// MHz: 500 gives the same 500.5 mhz that 500000000 Hz would.
TEST(NodeText, ItemsThatDependOnTheReport) {
    struct Case {
        const char* what;
        SInt32 flags, processors, clock;
        const char* expected;  // found in the text
        const char* absent;    // not found
    } cases[] = {
        {"busy then pro", kStatusFlagBusy | kStatusFlagPro, 1, 0, " busy pro ", "okay"},
        {"pro alone", kStatusFlagPro, 1, 0, " okay pro ", "busy"},
        {"four processors", 0, 4, 0, " 4 processors 0.5 mhz ", "dual"},
        {"two processors", 0, 2, 0, " 2 processors dual 0.5 mhz ", "busy"},
        {"1 GHz", 0, 1, 1000000000, " 1.0005 ghz ", "mhz"},
        {"1.25 GHz", 0, 1, 1250000000, " 1.2505 ghz ", "mhz"},
        {"867 MHz", 0, 1, 867000000, " 867.5 mhz ", "ghz"},
        {"867 counted in MHz", 0, 1, 867, " 868.347 mhz ", "ghz"},
        {"500 MHz", 0, 1, 500, " 500.5 mhz ", "ghz"},
        // The unit turns at 1000.0 after the + 0.5; just below it, six
        // significant digits already round to 1000.
        {"999.5 MHz", 0, 1, 999500000, " 1 ghz ", "mhz"},
        {"just below 999.5 MHz", 0, 1, 999499999, " 1000 mhz ", "ghz"},
    };
    // The processor type is the same in every case, so its name must appear whatever the flags,
    // count and clock are.
    for (const auto& c : cases) {
        NodeExtendedStruct n{};
        n.extra.status.flags = c.flags;
        n.extra.status.numProcessors = c.processors;
        n.extra.status.processorClockSpeed = c.clock;
        n.extra.status.cpuType = 0x139;
        std::string text = TakeText(NewStringHandleOfNodeExtended(&n));
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
        // The absent word catches a text that holds both alternatives, such as "busy" together
        // with "okay", which the search for the expected words alone would let through.
        EXPECT_EQ(text.find(c.absent), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(" powerpc g5 (970) "), std::string::npos) << c.what;
    }
}

// Both fields are filled to the last byte, so only their size can end the copy.
TEST(NodeText, FieldsWithoutTerminatorStopAtTheirEnd) {
    NodeExtendedStruct n{};
    std::memset(n.na.n.name, 'N', sizeof n.na.n.name);
    std::memset(n.na.ipAddr, 'I', sizeof n.na.ipAddr);
    n.extra.unusedL = 0x4A4A4A4A;  // "JJJJ" right after the address
    std::string text = TakeText(NewStringHandleOfNodeExtended(&n));
    // 71 is 32 name bytes, a space, 32 address bytes and the 6 characters of " okay ".
    EXPECT_EQ(text.substr(0, 71), std::string(32, 'n') + " " + std::string(32, 'i') + " okay ");
    // A copy that ran past the address would bring in the J bytes placed behind it, lowered to
    // "jj".
    EXPECT_EQ(text.find("jj"), std::string::npos);
}

// With the acquire version set, no bytes of the entry show up as a name. The 11 characters
// compared are the separator after the empty name, "pool", and " okay ".
TEST(NodeText, AcquireEntryHasAnEmptyName) {
    NodeExtendedStruct n{};
    n.na.n.nodeAcquire.version = kNodeAcquireVersion;
    n.na.n.nodeAcquire.count = 3;
    SetText(n.na.ipAddr, "Pool");
    EXPECT_EQ(TakeText(NewStringHandleOfNodeExtended(&n)).substr(0, 11), " pool okay ");
}

// Extremes must neither overflow the working space nor cut the text short: the lowest float alone
// takes 39 digits before its decimal point. The largest disk size, just under 2^64 bytes, is just
// under 16777216 tb and shows as 16777215.9, so the last digit is cut off, not rounded up.
TEST(NodeText, ExtremeValuesRender) {
    NodeExtendedStruct n{};
    StatusStruct& s = n.extra.status;
    s.load = -std::numeric_limits<float>::max();
    s.mflops = std::numeric_limits<float>::infinity();
    s.numProcessors = INT32_MIN;
    s.processorClockSpeed = INT32_MIN;
    s.freeDiskSpace = UINT64_MAX;
    s.timeStamp = INT64_MIN;
    s.osVersion = -1;
    s.machineType = 41;
    std::string text = TakeText(NewStringHandleOfNodeExtended(&n));
    EXPECT_NE(text.find(" -340282346638528859811704183484516925440.000000 "), std::string::npos) << text;
    EXPECT_NE(text.find(" inf flops -2147483648 processors -4.29497e+09 mhz "), std::string::npos) << text;
    EXPECT_NE(text.find(" 16777215.9 tb "), std::string::npos) << text;
    EXPECT_NE(text.find(" monday, january 25, -292277022723 "), std::string::npos) << text;
    // For this machine type the text is built from two entries with the number between them.
    EXPECT_NE(text.find(Lower(MachineEntry(1)) + "41" + Lower(MachineEntry(2))), std::string::npos) << text;
}

// A failed allocation may cost the whole text but must never yield a shortened one. The expected
// text is built beforehand, outside the failing runs, and the final check makes sure that at least
// one failure point was reached.
TEST(NodeText, MemoryFailureGivesNullOrTheWholeText) {
    NodeExtendedStruct n = FullNode("Fault");
    const std::string whole = FullNodeText("Fault");
    long points = ForEachAllocationFailure([&] {
        Handle h = NewStringHandleOfNodeExtended(&n);
        if (h != nullptr) {
            EXPECT_EQ(TakeText(h), whole);
        }
    });
    EXPECT_GE(points, 1);
}

// The result counts the query's words that occur in the data, each repetition included, so "g5 g5"
// gives 2. A word also matches inside a longer one ("gh" in "ghz"), and the comparison respects
// case: "DUAL" finds nothing in lowered text.
TEST(StringSearch, CountsQueryWords) {
    char data[] = "nodea 10.0.0.1 busy pro dual 2.0005 ghz powerpc g5 (970) ";
    struct Case {
        const char* query;
        SInt32 count;
    } cases[] = {
        {"dual ghz", 2},          {"DUAL", 0},  {"g5 g5", 2}, {"", 0}, {"   ", 0}, {"missing ghz", 1},
        {"\tdual\n\rpro\v\f", 2}, {"(970)", 1}, {"gh", 1},
    };
    for (const auto& c : cases) {
        // The copy provides a writable buffer for the call in place of the string literal.
        std::string q = c.query;
        EXPECT_EQ(StringSearch(data, q.data()), c.count) << c.query;
    }
    EXPECT_EQ(StringSearch(data, nullptr), 0);
    char dual[] = "dual";
    EXPECT_EQ(StringSearch(nullptr, dual), 0);
    // A run longer than 255 bytes is read as words of at most 255 bytes.
    std::string longRun(255, 'a');
    // The run has 259 bytes and is read as 255 times 'a' and then "dual". Both occur in the
    // haystack, where a space parts them, so the count is 2; taken as one word, the run would not
    // be found at all.
    longRun += "dual";
    std::string haystack = std::string(255, 'a') + " dual";
    EXPECT_EQ(StringSearch(haystack.data(), longRun.data()), 2);
}

// The destination starts larger than needed and full of 0x55, so the append has to shrink it from
// 40 to 12 bytes (8 of text, 4 zero) and clear what follows the text. The source keeps its size
// and its text, and a null on either side gives null and changes nothing.
TEST(AppendCStringHandles, JoinsAndSizesExactly) {
    Handle dest = NewHandle(40);
    Handle src = NewHandle(10);
    std::memset(*dest, 0x55, 40);
    std::memcpy(*dest, "one ", 5);
    std::memcpy(*src, "two ", 5);
    EXPECT_EQ(AppendCStringHandles(dest, src), dest);
    EXPECT_EQ(TextOf(dest), "one two ");
    EXPECT_EQ(std::string(*src), "two ");
    EXPECT_EQ(GetHandleSize(src), 10);
    EXPECT_EQ(AppendCStringHandles(nullptr, src), nullptr);
    EXPECT_EQ(AppendCStringHandles(dest, nullptr), nullptr);
    EXPECT_EQ(TextOf(dest), "one two ");
    DisposeHandle(dest);
    DisposeHandle(src);
}

// The joined text needs 2 + 63 + 4 = 69 bytes, so the 4-byte destination has to grow, and that is
// the allocation made to fail.
TEST(AppendCStringHandles, FailedResizeLeavesDestUnchanged) {
    Handle dest = NewHandle(4);
    std::memcpy(*dest, "ab\0", 4);
    Handle src = NewHandle(64);
    std::memset(*src, 'x', 63);
    (*src)[63] = 0;
    {
        // Restores the fault settings at the end of the block, so the second append below can
        // succeed.
        vesko::mem::ScopedFaults restore;
        vesko::mem::FailAt(1);
        EXPECT_EQ(AppendCStringHandles(dest, src), nullptr);
    }
    EXPECT_EQ(GetHandleSize(dest), 4);
    EXPECT_EQ(std::string(*dest), "ab");
    // The same append now works, which shows that the failed one left a usable destination.
    EXPECT_EQ(AppendCStringHandles(dest, src), dest);
    EXPECT_EQ(TextOf(dest), "ab" + std::string(63, 'x'));
    DisposeHandle(dest);
    DisposeHandle(src);
}

// Without a zero byte, the handle size is the length of the text: 3 + 2 bytes are joined and the
// result gets its usual 4 zero bytes.
TEST(AppendCStringHandles, TextWithoutTerminatorEndsWithItsHandle) {
    Handle dest = NewHandle(3);
    std::memcpy(*dest, "abc", 3);
    Handle src = NewHandle(2);
    std::memcpy(*src, "de", 2);
    EXPECT_EQ(AppendCStringHandles(dest, src), dest);
    EXPECT_EQ(TextOf(dest), "abcde");
    DisposeHandle(dest);
    DisposeHandle(src);
}

// The job name and the e-mail address are set although the properties text must not contain them;
// a job's text uses the name as its title instead. 365 days after January 1, 1904 is December 31,
// because that year has 366.
JobPropertiesStruct Properties() {
    JobPropertiesStruct p{};
    SetText(p.subdirectoryS, "Sub");
    p.jobType = kJobTypeMPIPro;
    p.jobState = kJobStateTerminated;
    p.portNumber = 5000;
    SetText(p.commandLineArguments, "-n 4 IN");
    p.jobID = 7;
    p.submissionTime = 86400LL * 365;
    SetText(p.proxyAddress, "Proxy.local");
    SetText(p.jobName, "Ignored");
    SetText(p.emailAddress, "ignored@example");
    return p;
}

// The first date comes from a time that Properties() leaves at zero, the second from the
// submission time. The terminated state gives two words, "terminated ended".
const char* const kPropertiesText =
    "sub 12:00 am friday, january 1, 1904 mpi pro terminated ended 5000 -n 4 in 7 "
    "12:00 am saturday, december 31, 1904 proxy.local ";

// In the empty case, port 0 and state 0 add nothing, not even a space, while the empty arguments
// and the empty proxy address still leave their separators, hence the double spaces.
TEST(PropertiesText, WordForWord) {
    JobPropertiesStruct p = Properties();
    EXPECT_EQ(TakeText(NewStringHandleOfJobProperties(&p)), kPropertiesText);
    EXPECT_EQ(NewStringHandleOfJobProperties(nullptr), nullptr);
    JobPropertiesStruct empty{};
    EXPECT_EQ(TakeText(NewStringHandleOfJobProperties(&empty)),
              " 12:00 am friday, january 1, 1904 macmpi  0 12:00 am friday, january 1, 1904  ");
}

// Types outside the known ones read as "macmpi", like type 0. States without words, negative ones
// included, add nothing.
TEST(PropertiesText, TypeAndStateWords) {
    const std::pair<SInt32, const char*> types[] = {
        {0, " macmpi "}, {1, " mpich "},  {2, " mpi pro "}, {3, " mpich gm "},
        {4, " lam "},    {7, " macmpi "}, {-1, " macmpi "},
    };
    for (const auto& [type, word] : types) {
        JobPropertiesStruct p{};
        p.jobType = type;
        std::string text = TakeText(NewStringHandleOfJobProperties(&p));
        // The empty subdirectory's space and the 32 characters of the date come first, so offset
        // 33 is the space before the type word.
        EXPECT_EQ(text.substr(33, std::strlen(word)), word) << type;
    }
    const std::pair<SInt32, const char*> states[] = {
        {0, ""},
        {1, "queued "},
        {2, "launching launched "},
        {3, ""},
        {4, "running "},
        {5, ""},
        {6, "terminated ended "},
        {7, ""},
        {8, "aborted killed "},
        {9, ""},
        {-1, ""},
    };
    for (const auto& [state, words] : states) {
        JobPropertiesStruct p{};
        p.jobState = state;
        std::string text = TakeText(NewStringHandleOfJobProperties(&p));
        // The state words start at offset 41: 33 characters up to the date's end, a space,
        // "macmpi" and another space.
        EXPECT_EQ(text.substr(35 + 6), std::string(words) + " 0 12:00 am friday, january 1, 1904  ") << state;
    }
}

// The job number is rendered as signed, so 4294967295 shows as -1. A measured time appears only
// when it isn't zero, each independently of the other, between the submission time and the proxy
// address.
TEST(PropertiesText, PortJobIDAndMeasuredTimes) {
    JobPropertiesStruct p{};
    p.portNumber = 0;
    p.jobID = 4294967295u;
    p.measuredStartTime = 60;
    p.measuredEndTime = 0;
    std::string text = TakeText(NewStringHandleOfJobProperties(&p));
    EXPECT_EQ(text,
              " 12:00 am friday, january 1, 1904 macmpi  -1 12:00 am friday, january 1, 1904 "
              "12:01 am friday, january 1, 1904  ");
    // The same struct is used again, so the job number keeps its value while the start time is
    // cleared and the end time and port are set.
    p.measuredStartTime = 0;
    p.measuredEndTime = 120;
    p.portNumber = 65535;
    text = TakeText(NewStringHandleOfJobProperties(&p));
    EXPECT_EQ(text,
              " 12:00 am friday, january 1, 1904 macmpi 65535  -1 12:00 am friday, january 1, 1904 "
              "12:02 am friday, january 1, 1904  ");
}

// The whole text is compared, so a copy that ran on into the neighbouring values would show up as
// extra letters. The odd job type also falls back to "macmpi".
TEST(PropertiesText, FieldsWithoutTerminatorStopAtTheirEnd) {
    JobPropertiesStruct p{};
    std::memset(p.subdirectoryS, 'S', sizeof p.subdirectoryS);
    std::memset(p.commandLineArguments, 'C', sizeof p.commandLineArguments);
    std::memset(p.proxyAddress, 'P', sizeof p.proxyAddress);
    p.jobType = 0x41414141;               // right after the subdirectory
    p.priority = 0x42424242;              // right after the arguments
    p.postLaunchEventFlags = 0x43434343;  // right after the proxy address
    std::string text = TakeText(NewStringHandleOfJobProperties(&p));
    EXPECT_EQ(text, std::string(32, 's') + " 12:00 am friday, january 1, 1904 macmpi " + std::string(256, 'c') +
                        " 0 12:00 am friday, january 1, 1904 " + std::string(32, 'p') + " ");
}

TEST(PropertiesText, MemoryFailureGivesNullOrTheWholeText) {
    JobPropertiesStruct p = Properties();
    ForEachAllocationFailure([&] {
        Handle h = NewStringHandleOfJobProperties(&p);
        if (h != nullptr) {
            EXPECT_EQ(TakeText(h), kPropertiesText);
        }
    });
}

// ---------------------------------------------------------------------------
// Job text

using Job = vesko::test::OwnedJob;

// The job's own handle pointer, for unique_ptr of a handle type.
Job NewJob() { return Job(NewJobHandle()); }

// The name is a Pascal string: a length byte, then the characters. At most 63 are copied, but the
// length byte takes the size as given, so callers should stay within 63.
FSSpec File(const std::string& name) {
    FSSpec f{};
    f.vRefNum = -1;
    f.parID = 2;
    f.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(f.name + 1, name.data(), std::min<size_t>(name.size(), 63));
    return f;
}

// Adding at the current count appends. A failed ASSERT_TRUE leaves only this helper, so the
// calling test goes on with the failure recorded.
void AddFile(const Job& job, const std::string& name) {
    FSSpec f = File(name);
    ASSERT_TRUE(AddFileToJob(job.get(), GetJobNumFiles(job.get()), &f));
}

void AddNode(const Job& job, const NodeExtendedStruct& n) {
    ASSERT_TRUE(AddNodeToJob(job.get(), GetJobNumNodes(job.get()), &n.na, &n.extra));
}

// Takes the node by value so that a temporary can be passed and still have an address. The job
// tests build their expectations from this and PropsText, so they check how a job's text is put
// together, while the tests above fix the wording of its parts.
std::string NodeText(NodeExtendedStruct n) { return TakeText(NewStringHandleOfNodeExtended(&n)); }

std::string PropsText(JobPropertiesStruct p) { return TakeText(NewStringHandleOfJobProperties(&p)); }

// With no nodes or properties nothing is appended, so the handle keeps its first 256 bytes instead
// of being fitted to its text. TextOf would reject that size, so the bytes are checked directly: 9
// of text, then zeros.
TEST(JobText, EmptyJobKeepsItsFirstSize) {
    Job job = NewJob();
    Handle h = NewStringHandleOfJobHandle(job.get());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 256);
    EXPECT_EQ(std::string(*h), " job 0 0 ");
    for (Size i = 9; i < 256; ++i) EXPECT_EQ((*h)[i], 0);
    DisposeHandle(h);
    EXPECT_EQ(NewStringHandleOfJobHandle(nullptr), nullptr);
}

// The files are listed from the last to the first, followed by the number of files and the number
// of nodes. Flattening the job must not change its text.
TEST(JobText, NameFilesCountsAndPropertiesInOrder) {
    for (bool flatten : {false, true}) {
        Job job = NewJob();
        AddFile(job, "a.out");
        AddFile(job, "Data.TXT");
        JobPropertiesStruct p = Properties();
        SetText(p.jobName, "MyRun");
        ASSERT_TRUE(SetPropertiesOfJob(job.get(), &p));
        if (flatten) {
            ASSERT_TRUE(FlattenJobHandle(job.get()));
        }
        EXPECT_EQ(TakeText(NewStringHandleOfJobHandle(job.get())),
                  std::string("myrun job data.txt a.out 2 0 ") + kPropertiesText)
            << flatten;

        // Without a job name the title falls back to the first file added, a.out, although
        // data.txt leads the list.
        SetText(p.jobName, "");
        ASSERT_TRUE(SetPropertiesOfJob(job.get(), &p));
        EXPECT_EQ(TakeText(NewStringHandleOfJobHandle(job.get())),
                  std::string("a.out job data.txt a.out 2 0 ") + kPropertiesText)
            << flatten;
    }
}

// Each node's text is appended whole, the last node first.
TEST(JobText, NodesFromTheLastToTheFirst) {
    for (bool flatten : {false, true}) {
        Job job = NewJob();
        AddNode(job, FullNode("First"));
        AddNode(job, Node("Second", "10.0.0.2"));
        if (flatten) {
            ASSERT_TRUE(FlattenJobHandle(job.get()));
        }
        std::string expected = " job 0 2 " + NodeText(Node("Second", "10.0.0.2")) + NodeText(FullNode("First"));
        if (flatten) expected += PropsText(JobPropertiesStruct{});  // a stored job reads zero properties
        EXPECT_EQ(TakeText(NewStringHandleOfJobHandle(job.get())), expected) << flatten;
    }
}

// The part before the nodes is already 255 + 5 + 63 + 5 = 328 characters, more than the 256 bytes
// an empty job's handle has, so a fixed first size would not hold it. Name, address and argument
// fields are filled without terminators.
TEST(JobText, LongestJobRendersWhole) {
    Job job = NewJob();
    AddFile(job, std::string(63, 'F'));
    JobPropertiesStruct p = Properties();
    std::memset(p.jobName, 'J', 255);
    std::memset(p.subdirectoryS, 'S', sizeof p.subdirectoryS);
    std::memset(p.commandLineArguments, 'C', sizeof p.commandLineArguments);
    std::memset(p.proxyAddress, 'P', sizeof p.proxyAddress);
    ASSERT_TRUE(SetPropertiesOfJob(job.get(), &p));
    std::vector<NodeExtendedStruct> nodes;
    for (int i = 0; i < kMaxJobNodes; ++i) {
        NodeExtendedStruct n = FullNode("");
        std::memset(n.na.n.name, 'A' + i, sizeof n.na.n.name);
        std::memset(n.na.ipAddr, 'a' + i, sizeof n.na.ipAddr);
        n.extra.status.machineType = 41;
        n.extra.status.cpuType = INT32_MIN;
        n.extra.status.timeStamp = INT64_MIN;
        nodes.push_back(n);
        AddNode(job, n);
    }
    std::string expected = std::string(255, 'j') + " job " + std::string(63, 'f') + " 1 4 ";
    // Counts down from the last node to 0, the order in which a job lists its nodes.
    for (int i = kMaxJobNodes; i-- > 0;) expected += NodeText(nodes[size_t(i)]);
    expected += PropsText(p);
    // Both passes use the same job: first as built, then flattened in place.
    for (bool flatten : {false, true}) {
        if (flatten) {
            ASSERT_TRUE(FlattenJobHandle(job.get()));
        }
        EXPECT_EQ(TakeText(NewStringHandleOfJobHandle(job.get())), expected) << flatten;
    }
}

// The length byte claims 200, but the name field holds 63 characters, so reading must stop there.
TEST(JobText, FileNameLengthAbove63ReadsAs63Bytes) {
    Job job = NewJob();
    FSSpec f = File(std::string(63, 'N'));
    f.name[0] = 200;
    ASSERT_TRUE(AddFileToJob(job.get(), 0, &f));
    Handle h = NewStringHandleOfJobHandle(job.get());
    ASSERT_NE(h, nullptr);
    std::string text(*h);
    DisposeHandle(h);
    // The title comes from the same file name, so the comparison starts after " job ", at the file
    // list.
    EXPECT_EQ(text.substr(text.find(" job ") + 5), std::string(63, 'n') + " 1 0 ");
}

// Only A to Z are lowered, in every text: the neighbours of the letters in
// ASCII and the bytes above 0x7F (Mac Roman letters among them) keep their
// values.
TEST(SearchText, LowersOnlyTheLettersAToZ) {
    const std::string raw = "@AZ[`az{\x7F\x80\xC0\xC9\xE9\xFF";
    const std::string lowered = "@az[`az{\x7F\x80\xC0\xC9\xE9\xFF";

    EXPECT_EQ(NodeText(Node(raw, "IP")).substr(0, lowered.size() + 4), lowered + " ip ");

    JobPropertiesStruct p{};
    SetText(p.subdirectoryS, raw);
    EXPECT_EQ(PropsText(p).substr(0, lowered.size() + 1), lowered + " ");

    Job job = NewJob();
    AddFile(job, raw);
    Handle h = NewStringHandleOfJobHandle(job.get());
    ASSERT_NE(h, nullptr);
    // The file name appears twice, as the title and in the file list, so both paths are checked
    // for lowering.
    EXPECT_EQ(std::string(*h), lowered + " job " + lowered + " 1 0 ");
    DisposeHandle(h);
}

// True when `text` is `prefix` followed by some of `pieces`, in their order.
bool IsPrefixAndSomePieces(const std::string& text, const std::string& prefix, const std::vector<std::string>& pieces) {
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    size_t pos = prefix.size();
    // Takes each piece in turn if it stands at the current position and skips it otherwise.
    // Position never passes the end of the text, which compare would answer with an exception.
    for (const auto& piece : pieces)
        if (text.compare(pos, piece.size(), piece) == 0) pos += piece.size();
    // Anything left over, such as half a piece or a piece out of order, makes the result false.
    return pos == text.size();
}

// Unlike a node's or a property text, a job's text may come out incomplete when memory fails, but
// only by whole pieces: the title, file list and counts are always there once the first allocation
// succeeds.
TEST(JobText, MemoryFailureLeavesOutPiecesOnly) {
    Job job = NewJob();
    AddFile(job, "a.out");
    AddNode(job, FullNode("Zero"));
    AddNode(job, FullNode("One"));
    JobPropertiesStruct p = Properties();
    ASSERT_TRUE(SetPropertiesOfJob(job.get(), &p));
    const std::string prefix = "ignored job a.out 1 2 ";
    const std::vector<std::string> pieces = {NodeText(FullNode("One")), NodeText(FullNode("Zero")), PropsText(p)};
    long nulls = 0, shorter = 0;
    long points = ForEachAllocationFailure([&] {
        Handle h = NewStringHandleOfJobHandle(job.get());
        if (h == nullptr) {
            ++nulls;
            return;
        }
        // The handle may be larger than its text plus 4 bytes when pieces are missing, so the text
        // is read up to its terminator without TextOf's size check.
        std::string text(*h, strnlen(*h, size_t(GetHandleSize(h))));
        DisposeHandle(h);
        EXPECT_TRUE(IsPrefixAndSomePieces(text, prefix, pieces)) << text;
        if (text.size() < prefix.size() + pieces[0].size() + pieces[1].size() + pieces[2].size()) ++shorter;
    });
    EXPECT_EQ(nulls, 1);  // only the first allocation gives no text at all
    // There are three pieces, two nodes and the properties, and failures have to cost at least
    // three runs some of their text.
    EXPECT_GE(shorter, 3);
    EXPECT_GE(points, 5);
}

}  // namespace
