// vesko-job, run as a user runs it: making documents from JSON descriptions,
// showing them again, their keyword text, and the faults it refuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "library/documents/JobDocuments.h"
#include "library/jobs/JobRecords.h"
#include "library/jobs/Jobs.h"
#include "platform/files/Files.h"
#include "platform/memory/Memory.h"
#include "tests/support/Shell.h"
#include "tests/support/TestSupport.h"
#include "tools/jobtool/Documents.h"
#include "tools/jobtool/JobJson.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The tool, examples and importer host are found through paths fixed at compile time. Commands run
// after a cd into a temporary folder, so a relative path here would be looked up there and not
// found.
const std::string kTool = VESKO_BINARY_DIR "/bin/vesko-job";
const fs::path kExamples = VESKO_SOURCE_DIR "/examples";
const fs::path kBuiltExamples = VESKO_BINARY_DIR "/examples";
const std::string kImporterHost = VESKO_BINARY_DIR "/bin/vesko-mdimport";

// Builds the value straight from zeroed bytes, so a field that a test does not set reads as zero.
// std::bit_cast compiles only for trivially copyable types, which limits T to plain records such
// as NodeStruct.
template <typename T>
T Zero() {
    return std::bit_cast<T>(std::array<std::byte, sizeof(T)>{});
}

using ToolRun = vesko::test::CommandRun;
using vesko::test::ShellQuote;

// A file that cannot be opened gives an empty string, not an error: the stream iterator is at its
// end from the start. Two missing files therefore compare equal, so a test that compares files
// must also check that one exists or is not empty.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary that is flushed and closed at the end of
// the statement, so a tool started on the next line reads the complete text.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Directory iteration has no fixed order, so the paths are sorted to make the tests go through the
// examples in the same order on each run.
std::vector<fs::path> ExampleDescriptions() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(kExamples))
        if (entry.path().extension() == ".json") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// True when every field of `expected` is in `actual` with the same value.
::testing::AssertionResult Contains(const Json& actual, const Json& expected, const std::string& path = "") {
    // Objects are compared one way only: fields that `actual` has beyond `expected` are ignored.
    // This lets a short description be checked against the full one that show prints. The path
    // grows with the recursion, so a mismatch deep inside is reported as, for example,
    // ".properties.startTime.seconds".
    if (expected.is_object()) {
        if (!actual.is_object()) return ::testing::AssertionFailure() << path << ": not an object: " << actual.dump();
        for (const auto& [key, value] : expected.items()) {
            if (!actual.contains(key)) return ::testing::AssertionFailure() << path << "." << key << ": missing";
            if (auto r = Contains(actual[key], value, path + "." + key); !r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (expected.is_array()) {
        // Lists are stricter than objects: the length must match and elements are compared by
        // position. An expected empty list thus demands an empty list, while an expected empty
        // object accepts any object.
        if (!actual.is_array() || actual.size() != expected.size())
            return ::testing::AssertionFailure() << path << ": " << actual.dump() << " is not " << expected.dump();
        for (size_t i = 0; i < expected.size(); ++i)
            if (auto r = Contains(actual[i], expected[i], path + "[" + std::to_string(i) + "]"); !r) return r;
        return ::testing::AssertionSuccess();
    }
    // Leaves are compared by value, not by JSON number kind, so 0 matches 0.0. By the same
    // comparison -0.0 equals 0.0, so the sign of a zero is not checked here; the byte comparison
    // in RoundTrip is what would notice it.
    if (actual != expected)
        return ::testing::AssertionFailure() << path << ": " << actual.dump() << " is not " << expected.dump();
    return ::testing::AssertionSuccess();
}

// Googletest makes a new fixture object for each test, so each test works in its own temporary
// folder. Captured output goes to .out and .err in that folder and is overwritten by the next run,
// so results must be taken from the returned ToolRun.
class JobToolTest : public ::testing::Test {
protected:
    vesko::test::TempDir dir;

    fs::path At(const std::string& name) const { return dir / name; }

    // Returns the path so that a call can be nested, as in Make(Write("d.json", "{}"), doc). An
    // existing file of that name is overwritten.
    fs::path Write(const std::string& name, const std::string& text) const {
        WriteFile(At(name), text);
        return At(name);
    }

    // Runs the tool in the temporary folder with a fixed locale and time zone
    // (`tz` to try another).
    ToolRun Tool(const std::vector<std::string>& args, const std::string& tz = "UTC") const {
        // The zone name goes through the shell, hence the quoting; Program inserts its environment
        // text as it is.
        return Program(kTool, args, "TZ=" + ShellQuote(tz));
    }

    // Runs a program in the temporary folder with a fixed locale and the
    // given further environment settings.
    ToolRun Program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& environment) const {
        // Gives a line such as: cd '<dir>' && env LC_ALL=C TZ='UTC' '<tool>' 'show' 'a.job'. The
        // && keeps the program from running elsewhere if the folder cannot be entered.
        // `environment` is not quoted here, since it may hold several settings, so callers must
        // quote the values they put in it.
        std::string command =
            "cd " + ShellQuote(dir.str()) + " && env LC_ALL=C " + environment + " " + ShellQuote(program);
        for (const auto& a : args) command += " " + ShellQuote(a);
        return vesko::test::RunCommand(command, At(".out"), At(".err"));
    }

    // Runs a shell command line in the temporary folder, with its own
    // redirections.
    ToolRun Shell(const std::string& line) const {
        // The parentheses make the outer 2> catch the error output of the whole line, including
        // what the shell itself says. `line` goes in unquoted so that it can hold redirections and
        // &&; callers quote the paths in it. Standard output is not captured, so tests that use
        // Shell look at the status and `err` only.
        const std::string command =
            "cd " + ShellQuote(dir.str()) + " && (" + line + ") 2>" + ShellQuote(At(".err").string());
        const int raw = std::system(command.c_str());
        ToolRun run;
        // When the shell did not end by a normal exit, -1 stands in for the code. Exit codes run
        // from 0 to 255, so -1 fails a comparison with any of them.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.err = ReadFile(At(".err"));
        return run;
    }

    // Options in `more` follow the two paths. Without "--force" among them, make refuses a
    // document that already exists, so a test that makes the same document twice must remove it or
    // pass the option.
    ToolRun Make(const fs::path& description, const fs::path& document, std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"make", description.string(), document.string()};
        args.insert(args.end(), more.begin(), more.end());
        return Tool(args);
    }

    // make, show, make again from what show printed, show again: the two
    // documents have the same bytes and the two descriptions are the same.
    // Gives the first description that show printed.
    Json RoundTrip(const fs::path& description, const std::string& id = "0") const {
        const fs::path first = At("first.job"), second = At("second.job");
        // Both documents have fixed names and some tests call this in a loop. Make is used without
        // --force, so documents left from the previous call would make it fail.
        fs::remove(first);
        fs::remove(second);
        const ToolRun made = Make(description, first);
        EXPECT_EQ(made.status, 0) << made.err;
        // The id has to be given because show looks under id 0 unless told otherwise. The
        // description that show prints carries the document id too, so the second make needs no
        // option to save under the same one.
        const ToolRun shown = Tool({"show", first.string(), "--id", id});
        EXPECT_EQ(shown.status, 0) << shown.err;
        const fs::path again = Write("shown.json", shown.out);
        const ToolRun remade = Make(again, second);
        EXPECT_EQ(remade.status, 0) << remade.err;
        // ReadFile gives "" for a missing file, so without this check two documents that were
        // never made would pass the comparison that follows. first.job is left in place after the
        // return, and callers may compare it further.
        EXPECT_FALSE(ReadFile(first).empty());
        EXPECT_EQ(ReadFile(first), ReadFile(second)) << "make after show changed the document";
        const ToolRun reshown = Tool({"show", second.string(), "--id", id});
        EXPECT_EQ(reshown.status, 0) << reshown.err;
        EXPECT_EQ(shown.out, reshown.out) << "show after make changed the description";
        // The EXPECT checks above do not stop the function, so it can get here after a failed
        // show. Parsing the empty output would throw, and a null value is returned instead.
        return shown.status == 0 ? Json::parse(shown.out) : Json();
    }
};

// A job read back with the library itself, not through the tool.
struct StoredJob {
    // Stays null when a step of the constructor fails. Tests must check it before they use the job
    // or call Bytes.
    JobHandle job = nullptr;
    SInt32 flags = 0;
    // Goes from path to FSRef, from FSRef to FSSpec, and then reads the job stored under `id`. An
    // error at either conversion returns early with `job` null; constructors here report nothing
    // else, so the null handle is the sign of failure. `flags` receives the flags the job was
    // saved with.
    StoredJob(const fs::path& path, SInt32 id) {
        FSRef ref;
        FSSpec spec{};
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) return;
        if (FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) != noErr) return;
        job = ReadJobHandleFromFSSpec(&spec, 0, id, &flags);
    }
    // The object owns the handle that it read, so the job must not be used after the StoredJob
    // goes out of scope.
    ~StoredJob() { DisposeJobHandle(job); }
    // The stored job's bytes.
    std::string Bytes() const {
        // A Handle points to a pointer to the block, so *h is the first byte. The size is passed
        // explicitly because a job record holds zero bytes, at which a plain C string would end.
        // The bytes are copied and outlive the handle.
        const Handle h = reinterpret_cast<Handle>(job);
        return std::string(*h, static_cast<size_t>(GetHandleSize(h)));
    }
    // A copy would hold the same handle, and the two destructors would dispose of it twice.
    StoredJob(const StoredJob&) = delete;
    StoredJob& operator=(const StoredJob&) = delete;
};

// ---------------------------------------------------------------------------
// Round trips

TEST_F(JobToolTest, EveryExampleRoundTripsAndMatchesTheBuiltDocument) {
    const auto examples = ExampleDescriptions();
    // Guards against a loop over nothing: with a wrong or empty examples folder the test would
    // otherwise pass without checking a single document.
    ASSERT_GE(examples.size(), 4u);
    for (const auto& example : examples) {
        SCOPED_TRACE(example.filename().string());
        RoundTrip(example);
        // The build names a document after its description: for lam-climate-aborted.json the stem
        // gives lam-climate-aborted.job.
        const fs::path built = kBuiltExamples / (example.stem().string() + ".job");
        ASSERT_TRUE(fs::exists(built)) << "the build did not make " << built;
        // RoundTrip left the document it made from this example in first.job. Comparing bytes
        // shows that the build and this run of the tool give the same result, with nothing in the
        // document that varies from run to run, such as a time of making.
        EXPECT_EQ(ReadFile(built), ReadFile(At("first.job")));
    }
}

// The example of docs/job-json.md, as a reader pastes it.
TEST_F(JobToolTest, TheExampleOfTheJsonGuideWorksAsPasted) {
    const std::string guide = ReadFile(VESKO_SOURCE_DIR "/docs/job-json.md");
    // The opening fence is 8 characters long: three backticks, "json" and the line feed. The
    // description therefore starts at start + 8.
    const size_t start = guide.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    // The search begins past the opening fence, which would otherwise be found again. The text
    // between the two is end - start - 8 characters long.
    const size_t end = guide.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    const fs::path example = Write("example.json", guide.substr(start + 8, end - start - 8));
    const Json shown = RoundTrip(example);
    // Only the fields the guide writes are compared, so the guide may leave out fields that show
    // prints. Each one it does write must be in the form show uses.
    EXPECT_TRUE(Contains(shown, Json::parse(ReadFile(example))));
}

// Descriptions of jobs at the edges of the format, each in the form show
// prints, so that show must give back every field as it was written.
const Json kFullStatus = Json::parse(R"({
    "flags": ["kStatusFlagBusy", "kStatusFlagPro", "0x80000000"],
    "machineType": -2147483648, "cpuType": "0xFFFFFFFF", "osVersion": "0x1049",
    "load": "inf", "freeMem": 2147483647, "mflops": -0.0,
    "numProcessors": 2, "processorClockSpeed": 2000000000, "logicalRAMSize": -1,
    "freeDiskSpace": 18446744073709551615,
    "peakFloatMFlops": "-inf", "peakDoubleMFlops": 1e-45, "peakVectorFloatMFlops": 3.4028235e+38,
    "physicalRAMSize": 1, "timeStamp": {"seconds": -9223372036854775808},
    "veskoVersion": "0x0", "userIdleTicks": -2147483648 })");

// Repeats the text, not a byte count. "ü" is two bytes in UTF-8 and one in Mac Roman, so
// Repeat("ü", 31) is 62 bytes in the description but fills a field of 31 bytes exactly.
std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// `id` must agree with document.id inside the description where that is given, since the round
// trip passes it to show. A mismatch would make show look for a job that is not there.
struct EdgeCase {
    const char* label;
    Json description;
    std::string id = "0";  // the id the job is saved under
};

// Each description must already be in the form show prints: known flags by name, times with their
// local form, and unknown bits in eight-digit hexadecimal. A value written another way, such as
// flags as a plain number, would be stored correctly and still fail the comparison.
std::vector<EdgeCase> EdgeCases() {
    // Every character above 0x7F that Mac Roman has, in the fields that hold 255 bytes.
    const std::string high =
        "ÄÅÇÉÑÖÜáàâäãåçéèêëíìîïñóòôöõúùûü†°¢£§•¶ß®©™´¨≠ÆØ∞±≤≥¥µ∂∑∏π∫ªºΩæø¿¡¬√ƒ≈∆«»…\u00A0"
        "ÀÃÕŒœ–—“”‘’÷◊ÿŸ⁄€‹›ﬁﬂ‡·‚„‰ÂÊÁËÈÍÎÏÌÓÔ\uF8FFÒÚÛÙıˆ˜¯˘˙˚¸˝˛ˇ";
    // nlohmann turns a brace list into an object when each element is a pair that starts with a
    // string, and into a list otherwise; {"flags", {...}} is thus a field holding a list. The
    // numbers sit at the ends of their ranges, such as 65535 for portNumber and -32768 for
    // nodesPerBox. Times count seconds from 1904, so -1 is 1903-12-31 23:59:59. measuredStartTime
    // gives no local time for its largest value.
    Json limits = {
        {"flags",
         {"kPropertiesFlagSubdirectory", "kPropertiesFlagStartTime", "0x00000004",
          "kPropertiesFlagCommandLineArguments", "0x80000000"}},
        {"startTime", {{"seconds", 3029529600}, {"local", "2000-01-01 00:00:00"}}},
        {"subdirectoryS", Repeat("ü", 31)},
        {"jobType", 2147483647},
        {"nodesPerBox", -32768},
        {"portNumber", 65535},
        {"commandLineArguments", Repeat("é", 255)},
        {"priority", -2147483648},
        {"jobID", 4294967295u},
        {"jobState", -1},
        {"maximumExecutionDuration", 4294967295u},
        {"pid", 2147483647},
        {"psn", {{"highLongOfPSN", 4294967295u}, {"lowLongOfPSN", 0}}},
        {"submissionTime", {{"seconds", -1}, {"local", "1903-12-31 23:59:59"}}},
        {"measuredStartTime", {{"seconds", 9223372036854775807}}},
        {"measuredEndTime", {{"seconds", 0}, {"local", "1904-01-01 00:00:00"}}},
        {"proxyAddress", Repeat("p", 31)},
        {"postLaunchEventFlags", -1},
        {"memoryUsage", 2147483647},
        {"jobQueueType", -2147483648},
        {"queuedJobID", 4294967295u},
        {"emailAddress", Repeat("m", 62) + "@"},
        {"userInfo", Repeat("ø", 31)},
        {"autoRetrieve", {{"mode", -32768}, {"index", 65535}, {"jobID", 4294967295u}}},
        {"jobName", high},
    };
    // 63 bytes is the longest file name that is accepted. An empty name is allowed as long as the
    // field is given. The last name is 126 bytes in UTF-8 and 63 in Mac Roman, which shows that
    // the limit applies to the stored form.
    Json fiveFiles = Json::array();
    fiveFiles.push_back({{"name", Repeat("n", 63)}, {"vRefNum", -32768}, {"parID", -2147483648}});
    fiveFiles.push_back({{"name", ""}, {"vRefNum", 32767}, {"parID", 2147483647}});
    fiveFiles.push_back({{"name", "données.dat"}, {"vRefNum", -100}, {"parID", 2}});
    fiveFiles.push_back({{"name", "a.out"}, {"vRefNum", 0}, {"parID", 0}});
    fiveFiles.push_back({{"name", Repeat("é", 63)}, {"vRefNum", -1}, {"parID", 1}});

    // Name and address take 31 bytes, the most that fit. The status report goes with it to test
    // the extremes of its numbers; its infinities are texts such as "inf" because JSON has no
    // number for them.
    Json named = {{"name", Repeat("N", 31)}, {"ipAddr", Repeat("1", 31)}, {"flags", -1}, {"status", kFullStatus}};
    // An acquire entry asks for a count of nodes and has no name. Its flags must not include
    // kNodeAcquireFlagGrid, which make refuses outside a grid entry.
    Json acquire = {{"nodeAcquire", {{"count", 65535}, {"flags", {"0x00000001", "0x80000000"}}}},
                    {"ipAddr", "10.0.0.1"},
                    {"flags", 0}};
    // A grid entry is shown with kNodeAcquireFlagGrid even where the description left it out, so
    // the flag has to be written here for the exact comparison. firstIndex is larger than
    // lastIndex on purpose of range: both are kept as given.
    Json grid = {{"grid",
                  {{"increment", 65535},
                   {"firstIndex", 4294967295u},
                   {"lastIndex", 0},
                   {"flags", {"0x00000001", "kNodeAcquireFlagGrid"}}}},
                 {"ipAddr", ""},
                 {"flags", 7}};

    // Four nodes are the most a job holds, and one case uses all four to mix the kinds. Where
    // flags and keepsStatusReports are both given they must agree with each other and with the
    // nodes, or make would refuse the description.
    return {
        {"no files, no nodes, no properties", Json::object()},
        {"five files", {{"files", fiveFiles}, {"flags", {"kJobFlagFlattened"}}, {"keepsStatusReports", false}}},
        {"a name entry with a full status report",
         {{"nodes", {named}}, {"flags", {"kJobFlagFlattened", "kJobFlagExtendedNodes"}}, {"keepsStatusReports", true}}},
        {"an acquire entry", {{"nodes", {acquire}}}},
        {"a grid entry", {{"nodes", {grid}}}},
        {"four nodes of every kind", {{"nodes", {named, acquire, grid, named}}}},
        {"an acquire entry as origin",
         {{"origin", {{"nodeAcquire", {{"count", 3}, {"flags", Json::array()}}}, {"ipAddr", "origin"}, {"flags", 0}}}}},
        {"every properties field at its limits", {{"properties", limits}}},
        {"a document id and flags", {{"document", {{"id", -2147483648}, {"flags", -1}}}}, "-2147483648"},
    };
}

TEST_F(JobToolTest, EdgeCaseJobsRoundTripWithEveryFieldKept) {
    for (const auto& c : EdgeCases()) {
        SCOPED_TRACE(c.label);
        // The description is dumped to text and read again by the tool, so the UTF-8 texts and the
        // largest integers also pass through JSON writing and parsing.
        const Json shown = RoundTrip(Write("edge.json", c.description.dump()), c.id);
        // For the empty description this holds for any object, so RoundTrip's byte comparison is
        // the real check there. In the other cases it catches a field that is changed in the same
        // way on both passes, which comparing two documents cannot reveal.
        EXPECT_TRUE(Contains(shown, c.description));
    }
}

// A job whose nodes were all removed keeps the node list shape with status
// reports; its document, saved by the library, is given back by make.
TEST_F(JobToolTest, AJobWhoseNodesWereRemovedRoundTrips) {
    const fs::path doc = At("removed.job");
    // FSPathMakeRef finds only files that exist, so an empty job is made first. The library then
    // saves its own job over it under the same id 0.
    ASSERT_EQ(Make(Write("empty.json", "{}"), doc).status, 0);
    {
        FSRef ref;
        FSSpec spec{};
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(doc.c_str()), &ref, nullptr), noErr);
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
        JobHandle job = NewJobHandle();
        ASSERT_NE(job, nullptr);
        // Starting from zero leaves the address and flags empty, so the name is the only thing
        // that distinguishes this node.
        auto node = Zero<NodeStruct>();
        std::strcpy(node.n.name, "g5-rack-01");
        // Adding a node switches the job to the shape that keeps status reports, and removing it
        // does not switch back. The result is a job with no nodes that still carries
        // kJobFlagExtendedNodes, which an empty description alone does not give.
        EXPECT_TRUE(AddNodeToJob(job, 0, &node, nullptr));
        EXPECT_TRUE(RemoveNodeFromJob(job, 0));
        EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr);
        // The tool reads the saved document in a process of its own, so the handle in this process
        // is not needed once the save is done.
        DisposeJobHandle(job);
    }
    const ToolRun shown = Tool({"show", doc.string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The tool has to express the odd shape through two fields, flags and keepsStatusReports,
    // since the node list itself is empty and says nothing about it.
    const Json description = Json::parse(shown.out);
    EXPECT_EQ(description["flags"], Json::parse(R"(["kJobFlagFlattened", "kJobFlagExtendedNodes"])"));
    EXPECT_EQ(description["keepsStatusReports"], true);
    EXPECT_EQ(description["nodes"], Json::array());

    const ToolRun remade = Make(Write("shown.json", shown.out), At("remade.job"));
    ASSERT_EQ(remade.status, 0) << remade.err;
    const StoredJob original(doc, 0), again(At("remade.job"), 0);
    ASSERT_NE(original.job, nullptr);
    ASSERT_NE(again.job, nullptr);
    // Compares the job records as stored, read by the library, instead of going through the tool's
    // own view of them. The comparison of show's output that follows covers that view.
    EXPECT_EQ(original.Bytes(), again.Bytes());
    EXPECT_EQ(Tool({"show", At("remade.job").string()}).out, shown.out);

    // keepsStatusReports alone says the same.
    ASSERT_EQ(Make(Write("keeps.json", R"({"keepsStatusReports": true})"), At("keeps.job")).status, 0);
    // The description gives no flags here, so make has to work out kJobFlagExtendedNodes from
    // keepsStatusReports. Equal bytes show that both ways of asking lead to the same record.
    const StoredJob keeps(At("keeps.job"), 0);
    ASSERT_NE(keeps.job, nullptr);
    EXPECT_EQ(keeps.Bytes(), original.Bytes());
}

TEST_F(JobToolTest, FieldsThatAreLeftOutAreZero) {
    // A node needs one field that tells its kind, so the name is the least that can be given. No
    // status is written, yet show prints a full one for the node.
    const Json shown = RoundTrip(Write("d.json", R"({"nodes": [{"name": "n1"}]})"));
    EXPECT_EQ(shown["document"], Json::parse(R"({"id": 0, "flags": 0})"));
    EXPECT_EQ(shown["nodes"][0]["status"]["load"], 0.0);
    EXPECT_EQ(shown["nodes"][0]["status"]["cpuType"], "0x0");
    EXPECT_EQ(shown["properties"]["jobName"], "");
    // Zero values with a known name are shown by that name: job type 0 is kJobTypeMacMPI. A job
    // that never mentions its type is therefore of this type.
    EXPECT_EQ(shown["properties"]["jobType"], "kJobTypeMacMPI");
    EXPECT_EQ(shown["properties"]["startTime"], Json::parse(R"({"seconds": 0, "local": "1904-01-01 00:00:00"})"));
    // The origin is shown as an entry with an empty name and without a status field, which it
    // cannot have: a description that gives one is refused.
    EXPECT_EQ(shown["origin"], Json::parse(R"({"name": "", "ipAddr": "", "flags": 0})"));
}

TEST_F(JobToolTest, ReadableFormsAreStoredAsTheirValues) {
    // Covers the input forms that show does not print itself: plain numbers for bits and versions,
    // hexadecimal text for ordinary numbers, and times as text. The round trip inside also proves
    // that the printed forms lead to the same document.
    const Json shown = RoundTrip(Write("d.json", R"({
        "nodes": [{"grid": {"increment": 2}, "status": {"cpuType": 316, "osVersion": 4153, "flags": 68,
                   "timeStamp": "2004-02-29T12:30:15"}}],
        "properties": {"flags": 65, "jobType": "0x4", "jobState": 8, "portNumber": "0xFFFF",
                       "nodesPerBox": "0xFFFF", "startTime": {"local": "2005-06-14 10:02:41"}}})"));
    const Json& status = shown["nodes"][0]["status"];
    // 316 is 0x13C and 4153, on the next line, is 0x1039. Both fields are shown in hexadecimal
    // however they were written.
    EXPECT_EQ(status["cpuType"], "0x13C");
    EXPECT_EQ(status["osVersion"], "0x1039");
    // 68 is 64 + 4, two bits that both have names, so no hexadecimal entry is left over.
    EXPECT_EQ(status["flags"], Json::parse(R"(["kStatusFlagBusy", "kStatusFlagPro"])"));
    // The T between date and time is accepted on input and shown as a space. 29 February is valid
    // here because 2004 is a leap year; the same day in 2005 is among the refused descriptions.
    EXPECT_EQ(status["timeStamp"]["local"], "2004-02-29 12:30:15");
    // The description gave no flags for the grid. Make sets this one itself, since it marks the
    // entry as a grid entry in the stored record.
    EXPECT_EQ(shown["nodes"][0]["grid"]["flags"], Json::parse(R"(["kNodeAcquireFlagGrid"])"));
    const Json& p = shown["properties"];
    EXPECT_EQ(p["flags"], Json::parse(R"(["kPropertiesFlagSubdirectory", "kPropertiesFlagCommandLineArguments"])"));
    EXPECT_EQ(p["jobType"], "kJobTypeLAM");
    EXPECT_EQ(p["jobState"], "kJobStateAborted");
    EXPECT_EQ(p["portNumber"], 65535);
    // The same text "0xFFFF" gives two results because hexadecimal stands for the bits of the
    // field: 65535 in the unsigned 16-bit portNumber and -1 in the signed 16-bit nodesPerBox.
    EXPECT_EQ(p["nodesPerBox"], -1);
    // Only the local time was given, so make computed the seconds since 1904 from it. The result
    // is one second more than the 3201588160 that belongs to 10:02:40.
    EXPECT_EQ(p["startTime"]["seconds"], 3201588161);
}

TEST_F(JobToolTest, ShownTimesDoNotDependOnTheTimeZone) {
    ASSERT_EQ(Make(kExamples / "lam-climate-aborted.json", At("a.job")).status, 0);
    const ToolRun utc = Tool({"show", "a.job"}, "UTC");
    // In this notation the sign is what must be added to local time to get UTC, so "IST-5:30" lies
    // five and a half hours east. PST8PDT lies to the west and has summer time, so a conversion
    // that used the system's zone would differ in at least one of the runs.
    const ToolRun india = Tool({"show", "a.job"}, "IST-5:30");
    const ToolRun pacific = Tool({"show", "a.job"}, "PST8PDT");
    ASSERT_EQ(utc.status, 0) << utc.err;
    EXPECT_EQ(utc.out, india.out);
    EXPECT_EQ(utc.out, pacific.out);
    // Pins the actual time. Without it, three outputs that are equal but all shifted by the same
    // amount would pass.
    EXPECT_EQ(Json::parse(utc.out)["properties"]["startTime"]["local"], "2005-03-08 14:00:00");
}

// ---------------------------------------------------------------------------
// What the documents hold, read with the library rather than the tool

TEST_F(JobToolTest, MadeDocumentsHoldTheDescribedRecords) {
    const fs::path doc = At("render.job");
    // The options set the id and flags that the read below must find. 0x55 is 85, taken as the
    // bits of the flags word.
    ASSERT_EQ(Make(kExamples / "mpich-render-running.json", doc, {"--id", "3", "--flags", "0x55"}).status, 0);
    StoredJob stored(doc, 3);
    ASSERT_NE(stored.job, nullptr);
    EXPECT_EQ(stored.flags, 0x55);
    ASSERT_EQ(GetJobNumFiles(stored.job), 3);
    ASSERT_EQ(GetJobNumNodes(stored.job), 4);
    // File and node numbers count from 0, so 1 below is the second file and 2 is the third node,
    // g5-rack-03. Reading entries from the middle would expose a wrong entry size or offset that
    // the first entry hides.
    FSSpec file{};
    ASSERT_TRUE(GetFileOfJob(stored.job, 1, &file));
    // FSSpec names are Pascal strings: byte 0 holds the length and the text starts at byte 1, with
    // no ending zero to rely on. The node's name and address further on are ordinary C strings.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.name + 1), file.name[0]), "harbour.pov");
    EXPECT_EQ(file.vRefNum, -100);
    EXPECT_EQ(file.parID, 5122);
    auto node = Zero<NodeStruct>();
    auto extra = Zero<NodeExtraStruct>();
    // A node's status lives in the extra record, apart from the name and address, and one call
    // fills both. If it fails, the two would still be zero, so the test stops here.
    ASSERT_TRUE(GetNodeOfJob(stored.job, 2, &node, &extra));
    EXPECT_EQ(std::string(node.n.name), "g5-rack-03");
    EXPECT_EQ(std::string(node.ipAddr), "10.0.1.13");
    EXPECT_EQ(extra.status.cpuType, 0x13C);
    EXPECT_EQ(extra.status.osVersion, 0x1049);
    EXPECT_EQ(extra.status.numProcessors, 2);
    EXPECT_EQ(extra.status.processorClockSpeed, 2000000000);
    // The field is a float, so the literal must be one too. 0.98 as a double is a slightly
    // different number, and comparing with it would fail for a correctly stored value.
    EXPECT_EQ(extra.status.load, 0.98f);
    EXPECT_EQ(extra.status.freeDiskSpace, 182536110080u);
    // Compared for equality, so a further bit set by mistake would fail the test as well as a
    // missing one. The same holds for the properties' flags below.
    EXPECT_EQ(extra.status.flags, kStatusFlagBusy | kStatusFlagPro);
    EXPECT_EQ(extra.status.timeStamp, 3201588160);  // 2005-06-14 10:02:40
    auto p = Zero<JobPropertiesStruct>();
    ASSERT_TRUE(GetPropertiesOfJob(stored.job, &p));
    EXPECT_EQ(p.jobType, kJobTypeMPICH);
    EXPECT_EQ(p.jobState, kJobStateRunning);
    EXPECT_EQ(p.flags, kPropertiesFlagSubdirectory | kPropertiesFlagCommandLineArguments);
    EXPECT_EQ(std::string(p.jobName), "Harbour flythrough render");
    EXPECT_EQ(p.psn.lowLongOfPSN, 917505u);
    EXPECT_EQ(p.nodesPerBox, 2);
}

TEST_F(JobToolTest, TextsAreStoredInMacRoman) {
    const fs::path doc = At("accents.job");
    ASSERT_EQ(Make(kExamples / "resultats-accents.json", doc).status, 0);
    StoredJob stored(doc, 0);
    ASSERT_NE(stored.job, nullptr);
    FSSpec file{};
    ASSERT_TRUE(GetFileOfJob(stored.job, 0, &file));
    // In Mac Roman é is the single byte 0x8E, while UTF-8 would take two, so the length byte is
    // checked along with the text. The escape ends at the "s", which is not a hexadecimal digit; a
    // following letter from a to f would have been taken into it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.name + 1), file.name[0]), "R\x8Esultats");
    // A job name can hold 255 bytes, so the buffer needs 256 to have room for the ending zero.
    char name[256] = {};
    ASSERT_TRUE(GetNameOfJob(stored.job, name));
    EXPECT_EQ(std::string(name), "R\x8Esultats");
    auto p = Zero<JobPropertiesStruct>();
    ASSERT_TRUE(GetPropertiesOfJob(stored.job, &p));
    EXPECT_EQ(std::string(p.subdirectoryS), "\x83tudes");
}

// ---------------------------------------------------------------------------
// Faults in descriptions: one line naming the file and the field, and no
// document

struct BadDescription {
    // One faulty input with the start of the message it must cause. `message` may stop early,
    // where the rest of the line is not worth pinning, because the test compares only the
    // beginning.
    const char* label;
    std::string description;
    std::string message;  // what the line says after "d.json: "
};

// Builds entries named n0, n1 and so on, with a comma before each but the first. NodeList(5) ends
// with n4, the entry that the message calls nodes[4].
std::string NodeList(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += std::string(i ? ", " : "") + R"({"name": "n)" + std::to_string(i) + R"("})";
    return out + "]";
}

// `value` is pasted in as raw JSON, so a text must bring its own quotes: Properties("jobName",
// "5") gives the number 5. The case of the field given twice relies on this, with a value that
// closes the first text and adds a second jobName.
std::string Properties(const std::string& field, const std::string& value) {
    return R"({"properties": {")" + field + R"(": )" + value + "}}";
}

// The quotes are part of the result, and each "a" is one byte in Mac Roman as in UTF-8. Text(32)
// is therefore a JSON text that is exactly one byte too long for a field that holds 31.
std::string Text(size_t bytes) { return "\"" + Repeat("a", bytes) + "\""; }

// The lengths are one past what fits: 32 for 31, 64 for 63 and 256 for 255, so an off-by-one limit
// shows up against the edge cases that must work. For the clock, 2500000000 Hz is 2500 MHz, which
// the message can offer; 5000000000000 Hz is 5000000 MHz, not below 1000000, so it gives a general
// example instead.
const BadDescription kBadDescriptions[] = {
    {"not JSON", R"({"files": [)", "not JSON: parse error"},
    {"not an object", "[1, 2]", "a job description must be a JSON object"},
    {"an unknown field", R"({"colour": "red"})", "colour: unknown field"},
    {"an unknown nested field", Properties("jobname", "\"x\""), "properties.jobname: unknown field"},
    {"a field name holding a line feed", R"({"nod\nes": []})", "nod\\nes: unknown field"},
    {"a field name with a line feed given twice", R"({"properties": {"a\nb": 1, "a\nb": 2}})",
     "properties.a\\nb: given twice"},
    {"an unknown status field", R"({"nodes": [{"name": "a", "status": {"speed": 1}}]})",
     "nodes[0].status.speed: unknown field"},
    {"a status report on the origin", R"({"origin": {"name": "a", "status": {}}})", "origin.status: unknown field"},
    {"a fifth node", R"({"nodes": )" + NodeList(5) + "}", "nodes[4]: a job holds at most 4 nodes"},
    {"a node name of 32 bytes", R"({"nodes": [{"name": )" + Text(32) + "}]}",
     "nodes[0].name: is 32 bytes long in Mac Roman; at most 31 fit"},
    {"a node address of 32 bytes", R"({"nodes": [{"name": "a", "ipAddr": )" + Text(32) + "}]}",
     "nodes[0].ipAddr: is 32 bytes long"},
    {"a file name of 64 bytes", R"({"files": [{"name": )" + Text(64) + "}]}", "files[0].name: is 64 bytes long"},
    {"a file without a name", R"({"files": [{"vRefNum": -1}]})", "files[0]: a file needs a name"},
    {"a file name misspelt", R"({"files": [{"nam": "a.dat", "vRefNum": -1}]})", "files[0].nam: unknown field"},
    {"a job name of 256 bytes", Properties("jobName", Text(256)), "properties.jobName: is 256 bytes long"},
    {"arguments of 256 bytes", Properties("commandLineArguments", Text(256)),
     "properties.commandLineArguments: is 256 bytes long"},
    {"a subdirectory of 32 bytes", Properties("subdirectoryS", Text(32)), "properties.subdirectoryS: is 32 bytes"},
    {"a proxy of 32 bytes", Properties("proxyAddress", Text(32)), "properties.proxyAddress: is 32 bytes"},
    {"an email address of 64 bytes", Properties("emailAddress", Text(64)), "properties.emailAddress: is 64 bytes"},
    {"user information of 32 bytes", Properties("userInfo", Text(32)), "properties.userInfo: is 32 bytes"},
    {"a character Mac Roman lacks", R"({"files": [{"name": "łódź.dat"}]})",
     "files[0].name: holds U+0142 \"ł\", which Mac Roman cannot hold"},
    {"a NUL character", Properties("jobName", R"("a\u0000b")"), "properties.jobName: holds a NUL character"},
    {"a text that is a number", Properties("jobName", "5"), "properties.jobName: must be a text"},
    {"a port above 65535", Properties("portNumber", "70000"),
     "properties.portNumber: 70000 is out of range (0 to 65535)"},
    {"a negative job id", Properties("jobID", "-1"), "properties.jobID: -1 is out of range (0 to 4294967295)"},
    {"tasks per machine below -32768", Properties("nodesPerBox", "-32769"), "properties.nodesPerBox: -32769 is out"},
    {"a hexadecimal value too wide", Properties("portNumber", "\"0x10000\""),
     "properties.portNumber: \"0x10000\" is out of range (at most 0xFFFF)"},
    {"a volume beyond 16 bits", R"({"files": [{"name": "a", "vRefNum": 32768}]})",
     "files[0].vRefNum: 32768 is out of range (-32768 to 32767)"},
    {"a fraction in a whole number", R"({"nodes": [{"name": "a", "status": {"numProcessors": 1.5}}]})",
     "nodes[0].status.numProcessors: must be a whole number"},
    {"a clock of 2.5 GHz in hertz", R"({"nodes": [{"name": "a", "status": {"processorClockSpeed": 2500000000}}]})",
     "nodes[0].status.processorClockSpeed: 2500000000 is out of range (-2147483648 to 2147483647); give the clock "
     "in megahertz, as 2500 (values below 1000000 count megahertz)"},
    {"a clock of 5 THz in hertz, too large in megahertz too",
     R"({"nodes": [{"name": "a", "status": {"processorClockSpeed": 5000000000000}}]})",
     "nodes[0].status.processorClockSpeed: 5000000000000 is out of range (-2147483648 to 2147483647); give the clock "
     "in megahertz, as 1250 for 1.25 GHz (values below 1000000 count megahertz)"},
    {"a negative disk space", R"({"nodes": [{"name": "a", "status": {"freeDiskSpace": -1}}]})",
     "nodes[0].status.freeDiskSpace: -1 is out of range"},
    {"a float out of range", R"({"nodes": [{"name": "a", "status": {"load": 1e39}}]})",
     "nodes[0].status.load: 1e+39 is out of range of a float"},
    {"an unknown flag", R"({"nodes": [{"name": "a", "status": {"flags": ["kStatusFlagBusy", "busy"]}}]})",
     "nodes[0].status.flags[1]: unknown flag \"busy\" (known: kStatusFlagBusy, kStatusFlagPro)"},
    {"an unknown job state", Properties("jobState", "\"running\""),
     "properties.jobState: unknown job state \"running\""},
    {"a node of two kinds", R"({"nodes": [{"name": "a", "grid": {}}]})",
     "nodes[0]: give exactly one of name, nodeAcquire or grid"},
    {"a node of no kind", R"({"nodes": [{"ipAddr": "10.0.0.1"}]})", "nodes[0]: give exactly one of"},
    {"a node name misspelt", R"({"nodes": [{"nam": "a", "ipAddr": "10.0.0.1"}]})", "nodes[0].nam: unknown field"},
    {"an origin field misspelt", R"({"origin": {"name": "a", "ipAdress": "10.0.0.1"}})",
     "origin.ipAdress: unknown field"},
    {"a status report on the origin", R"({"origin": {"name": "a", "status": {}}})", "origin.status: unknown field"},
    {"an acquire entry marked as grid", R"({"nodes": [{"nodeAcquire": {"flags": ["kNodeAcquireFlagGrid"]}}]})",
     "nodes[0].nodeAcquire.flags: kNodeAcquireFlagGrid marks a grid entry"},
    {"a date that does not exist", Properties("startTime", "\"2005-02-29 10:00:00\""),
     "properties.startTime: \"2005-02-29 10:00:00\" is not a date and time"},
    {"a time of day that does not exist", Properties("startTime", "\"2005-03-01 24:00:00\""),
     "properties.startTime: \"2005-03-01 24:00:00\" is not a date and time"},
    {"seconds and a local time that disagree",
     Properties("startTime", R"({"seconds": 0, "local": "1904-01-01 00:00:01"})"),
     "properties.startTime.local: \"1904-01-01 00:00:01\" is not the time of 0 seconds (1904-01-01 00:00:00)"},
    {"job flags that saving cannot give", R"({"flags": ["kJobFlagFlattened", "kJobFlagNotDuplicated"]})",
     "flags: a job without nodes is saved with flags [\"kJobFlagFlattened\"], or"},
    {"job flags without the flattened bit", R"({"flags": ["kJobFlagExtendedNodes"]})",
     "flags: a job without nodes is saved with flags"},
    {"job flags that deny the nodes their reports", R"({"nodes": [{"name": "a"}], "flags": ["kJobFlagFlattened"]})",
     "flags: a job with nodes is saved with flags [\"kJobFlagFlattened\",\"kJobFlagExtendedNodes\"]"},
    {"status reports refused for nodes", R"({"nodes": [{"name": "a"}], "keepsStatusReports": false})",
     "keepsStatusReports: a job with nodes always keeps their status reports"},
    {"status reports that the flags deny", R"({"flags": ["kJobFlagFlattened"], "keepsStatusReports": true})",
     "keepsStatusReports: must be false, as flags lack kJobFlagExtendedNodes"},
    {"a field given twice", Properties("jobName", R"("first", "jobName": "second")"),
     "properties.jobName: given twice"},
    {"a field given twice in a list", R"({"nodes": [{"name": "a"}, {"name": "b", "ipAddr": "1", "ipAddr": "2"}]})",
     "nodes[1].ipAddr: given twice"},
    {"a document id beyond 32 bits", R"({"document": {"id": 2147483648}})", "document.id: 2147483648 is out of range"},
};

TEST_F(JobToolTest, BadDescriptionsNameTheFieldAndWriteNothing) {
    for (const auto& bad : kBadDescriptions) {
        SCOPED_TRACE(bad.label);
        Write("d.json", bad.description);
        // The full paths are passed, so the message names the description by its full path and not
        // just as d.json.
        const ToolRun run = Make(At("d.json"), At("out.job"));
        EXPECT_EQ(run.status, 1);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        // For an unknown field the line begins with "vesko-job: ", the path, and then ": colour:
        // unknown field".
        EXPECT_EQ(run.err.rfind("vesko-job: " + At("d.json").string() + ": " + bad.message, 0), 0u) << run.err;
        // One line feed means one line, even when the faulty field name holds a line feed itself.
        // Such a name has to be printed with \n written out as two characters.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.out.empty());
        EXPECT_FALSE(fs::exists(At("out.job")));
        // A document has a sidecar file beside it, named with "._" in front. A refused description
        // must leave neither of the two.
        EXPECT_FALSE(fs::exists(At("._out.job")));
    }
}

// ---------------------------------------------------------------------------
// Documents that exist, folders, ids and usage

TEST_F(JobToolTest, AnExistingDocumentIsReplacedOnlyWithForce) {
    const fs::path doc = At("job.job");
    Write("a.json", R"({"properties": {"jobName": "first"}})");
    Write("b.json", R"({"properties": {"jobName": "second"}})");
    ASSERT_EQ(Make(At("a.json"), doc).status, 0);
    // The bytes are kept so that the refused runs below can be compared with them; showing the job
    // again would miss a change elsewhere in the file.
    const std::string first = ReadFile(doc);

    const ToolRun refused = Make(At("b.json"), doc);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(doc.string() + ": already exists (add --force to replace it)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFile(doc), first);

    // A bad description leaves the document alone, even with --force.
    Write("bad.json", R"({"nodes": )" + NodeList(5) + "}");
    // The description is checked in full before the old document is touched, so permission to
    // replace does not put it at risk from a faulty input.
    EXPECT_EQ(Make(At("bad.json"), doc, {"--force"}).status, 1);
    EXPECT_EQ(ReadFile(doc), first);

    // Replacing gives the same bytes as making the document afresh.
    ASSERT_EQ(Make(At("b.json"), doc, {"--force", "--id", "2"}).status, 0);
    // The id is given in both runs, as it is part of what the document stores. Equal bytes then
    // mean that replacing does not add job 2 to the old container, which would still hold the job
    // under id 0.
    ASSERT_EQ(Make(At("b.json"), At("fresh.job"), {"--id", "2"}).status, 0);
    EXPECT_EQ(ReadFile(doc), ReadFile(At("fresh.job")));
    // No --id is given, so show looks under 0, where the first document had its job.
    EXPECT_EQ(Tool({"show", doc.string()}).status, 1) << "the job under id 0 should be gone";
    // The new document was written beside the old one; nothing of it stays.
    for (const auto& entry : fs::directory_iterator(doc.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".vesko-job-"), std::string::npos) << entry.path();
}

TEST_F(JobToolTest, ForceReplacesOnlyJobDocuments) {
    // d.json plays two parts: it is the description in both rounds and the target in the first. A
    // user who swaps the arguments or names one file twice must not lose the description.
    const std::string description = R"({"properties": {"jobName": "x"}})";
    Write("d.json", description);
    Write("notes.txt", "hi\n");
    for (const char* target : {"d.json", "notes.txt"}) {
        SCOPED_TRACE(target);
        const std::string before = ReadFile(At(target));
        const ToolRun run = Make(At("d.json"), At(target), {"--force"});
        EXPECT_EQ(run.status, 1);
        // The complete message is compared, so nothing else may be printed, such as a second
        // complaint about the failed write.
        EXPECT_EQ(run.err, "vesko-job: " + At(target).string() +
                               ": is not a job document; --force replaces job documents only\n");
        EXPECT_EQ(ReadFile(At(target)), before);
        // Creating the sidecar would be a change beside the user's file even though the file
        // itself stayed as it was.
        EXPECT_FALSE(fs::exists(At(std::string("._") + target)));
    }
    EXPECT_EQ(ReadFile(At("d.json")), description);
}

TEST_F(JobToolTest, AFolderIsNeverReplaced) {
    fs::create_directory(At("folder"));
    Write("a.json", "{}");
    // --force is given so that the refusal comes from the target being a folder and not from the
    // plain check for an existing file.
    const ToolRun run = Make(At("a.json"), At("folder"), {"--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": is a folder"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_directory(At("folder")));

    // The same folder is now given as the description. It opens on some systems but cannot be
    // read, so it needs a message of its own.
    const ToolRun folderDescription = Make(At("folder"), At("b.job"));
    EXPECT_EQ(folderDescription.status, 1);
    EXPECT_NE(folderDescription.err.find("folder: is a folder"), std::string::npos) << folderDescription.err;
    EXPECT_FALSE(fs::exists(At("b.job")));

    // Make does not create folders on the way to the document; the parent must exist.
    const ToolRun missing = Make(At("a.json"), At("no-such-folder/a.job"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such folder"), std::string::npos) << missing.err;
}

TEST_F(JobToolTest, TheIdAndFlagsComeFromTheOptionsOrTheDescription) {
    Write("d.json", R"({"document": {"id": 9, "flags": 4}})");
    ASSERT_EQ(Make(At("d.json"), At("nine.job")).status, 0);
    const ToolRun nine = Tool({"show", "nine.job", "--id", "9"});
    ASSERT_EQ(nine.status, 0) << nine.err;
    EXPECT_EQ(Json::parse(nine.out)["document"], Json::parse(R"({"id": 9, "flags": 4})"));

    // Both options win over the description. "--flags 0" counts as given, so zero must replace the
    // 4 and not be taken for a missing option.
    ASSERT_EQ(Make(At("d.json"), At("seven.job"), {"--id", "7", "--flags", "0"}).status, 0);
    const ToolRun seven = Tool({"show", "seven.job", "--id", "7"});
    ASSERT_EQ(seven.status, 0) << seven.err;
    EXPECT_EQ(Json::parse(seven.out)["document"], Json::parse(R"({"id": 7, "flags": 0})"));

    // Both options take a word's bits in hexadecimal, as a description does.
    ASSERT_EQ(Make(At("d.json"), At("hex.job"), {"--id", "0x10", "--flags", "0x80000000"}).status, 0);
    // The document was saved with "0x10" and is looked up with "16", the same id in decimal.
    const ToolRun hex = Tool({"show", "hex.job", "--id", "16"});
    ASSERT_EQ(hex.status, 0) << hex.err;
    // 0x80000000 is the top bit of a signed 32-bit word, which show prints as the decimal
    // -2147483648. Written in decimal, 2147483648 is refused as out of range.
    EXPECT_EQ(Json::parse(hex.out)["document"], Json::parse(R"({"id": 16, "flags": -2147483648})"));
    EXPECT_EQ(Tool({"text", "hex.job", "--id", "0x10"}).status, 0);

    // The id defaults to 0 for show and is not guessed from the single job in the document.
    const ToolRun other = Tool({"show", "seven.job"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("seven.job: holds no job under id 0"), std::string::npos) << other.err;
}

TEST_F(JobToolTest, DocumentsThatCannotBeReadAreReported) {
    Write("plain.txt", "not a container at all, just some words\n");
    Write("short.txt", "hi\n");
    Write("empty.job", "");
    fs::create_directory(At("folder.job"));
    // A document whose job lost its flattened bit (the job's record starts
    // at byte 32; the flags word is its first).
    ASSERT_EQ(Make(Write("d.json", "{}"), At("damaged.job")).status, 0);
    std::string damaged = ReadFile(At("damaged.job"));
    // Changing one byte keeps the size and the container's structure, so the container still opens
    // and the complaint is about the job itself. If the layout before the record changed, this
    // index would have to follow.
    damaged[32 + 3] = 0;
    WriteFile(At("damaged.job"), damaged);
    // 304 characters exceed the 255 that common file systems allow for one name.
    const std::string longName = std::string(300, 'x') + ".job";
    const std::string longMessage = longName + ": the path is too long";
    // The names are relative and are repeated in the message as they were typed. "missing.job: no
    // such file" must not turn into a full path.
    const struct {
        std::string document;
        std::string message;
    } cases[] = {
        {"missing.job", "missing.job: no such file"},
        {"damaged.job", "damaged.job: holds a damaged job under id 0"},
        {longName, longMessage},
        {"plain.txt", "plain.txt: not a job document (not a valid container file)"},
        {"short.txt", "short.txt: not a job document (not a valid container file)"},
        {"empty.job", "empty.job: not a job document (not a valid container file)"},
        {"folder.job", "folder.job: is a folder"},
        {"-", "-: a job document is read from a file, not from standard input"},
    };
    for (const auto& c : cases)
        for (const char* command : {"show", "text"}) {
            // The name is cut to 40 characters so that the long one does not flood a failure
            // report.
            SCOPED_TRACE(std::string(command) + " " + c.document.substr(0, 40));
            const ToolRun run = Tool({command, c.document});
            EXPECT_EQ(run.status, 1);
            // show and text must give the same message, as both start by reading a job from a
            // document. Comparing the whole output also rules out a second line.
            EXPECT_EQ(run.err, "vesko-job: " + c.message + "\n");
            EXPECT_TRUE(run.out.empty());
        }
    // Reading must leave a foreign file as it was.
    EXPECT_EQ(ReadFile(At("plain.txt")), "not a container at all, just some words\n");
}

// A description is read with a bound on its size and its depth, and what a
// message quotes of it is cut short: huge, endless or deeply nested input is
// refused at once, on one short line.
TEST_F(JobToolTest, HugeOrDeepDescriptionsAreRefusedOnOneShortLine) {
    // A parser or a destructor that goes one call deeper for each level could use up the stack on
    // 100000 levels, so the depth must be stopped while reading, at 64.
    const std::string deepList = std::string(100000, '[') + std::string(100000, ']');
    std::string deepObject;
    for (int i = 0; i < 100000; ++i) deepObject += R"({"a":)";
    deepObject += "1" + std::string(100000, '}');
    Write("deep-list.json", deepList);
    Write("deep-object.json", deepObject);
    Write("long-value.json", R"({"files": ")" + std::string(100000, 'x') + R"("})");
    Write("long-key.json", R"({")" + std::string(100000, 'k') + R"(": 1})");
    Write("long-number.json", R"({"files": [)" + std::string(100000, '1') + "]}");
    // The text is cut off inside the string, so the parser reaches the end of the file with 100000
    // characters in hand, which its message must not repeat in full.
    Write("long-token.json", R"({"properties": {"jobName": ")" + std::string(100000, 'n'));
    Write("large.json", "{}");
    // The file must exist before it can be resized, hence the "{}" written first. Extending fills
    // it with zero bytes up to one byte past the limit. The expected message speaks of the size
    // and not of bad JSON, so the size is checked before parsing.
    fs::resize_file(At("large.json"), vesko::jobtool::kMaxDescriptionBytes + 1);
    const struct {
        std::string description;
        std::string message;
    } cases[] = {
        {"deep-list.json", "lists and objects nest deeper than 64 levels"},
        {"deep-object.json", "lists and objects nest deeper than 64 levels"},
        {"long-value.json", "files: must be a list of files, not \"xxxx"},
        {"long-key.json", "kkkk"},
        {"long-number.json", "not JSON: number overflow parsing '1111"},
        {"long-token.json", "not JSON: "},
        {"large.json", "large.json: is larger than 16 MB, more than any job description holds"},
        {"/dev/zero", "/dev/zero: is larger than 16 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // The relative names work because the tool runs in the temporary folder, while /dev/zero
        // is absolute. It has no end and no useful size, so the bound has to hold while reading as
        // well.
        const ToolRun run = Make(c.description, At("out.job"));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("vesko-job: ", 0), 0u) << run.err.substr(0, 300);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err.substr(0, 300);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        // The quoted parts are 100000 characters long in the source, so a length under 400 can
        // only come from shortening them.
        EXPECT_LT(run.err.size(), 400u);
        EXPECT_FALSE(fs::exists(At("out.job")));
    }
    // Standard input is bounded alike.
    const ToolRun endless = Shell(ShellQuote(kTool) + " make - out.job </dev/zero");
    // "-" stands for standard input as the description. The message calls it "standard input"
    // where a file would be named.
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err, "vesko-job: standard input: is larger than 16 MB, more than any job description holds\n");
}

// Memory that runs out is said so, not as a C++ exception's name.
TEST_F(JobToolTest, RunningOutOfMemoryIsReportedPlainly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // Some 7 million values: far more than 200 MB as JSON values.
    std::string many = "[0";
    // Reserving once avoids regrowing the string some millions of times. The loop stops early
    // enough that the closing bracket still fits below the size limit; otherwise the tool would
    // refuse the file for its size before it ran short of memory.
    many.reserve(vesko::jobtool::kMaxDescriptionBytes);
    while (many.size() + 3 < vesko::jobtool::kMaxDescriptionBytes) many += ",0";
    Write("many.json", many + "]");
    // ulimit -v counts in units of 1024 bytes, so this allows about 200 MB of address space. It is
    // set inside Shell's parentheses and applies to this run only, not to the test program.
    const ToolRun run = Shell("ulimit -v 200000 && " + ShellQuote(kTool) + " make many.json out.job");
    EXPECT_EQ(run.status, 1);
    // The line names the description, since reading it is what needed the memory.
    EXPECT_EQ(run.err, "vesko-job: many.json: out of memory\n");
#endif
}

// Output that cannot be written fails the run, as does a standard output
// that was closed at start: the tool never writes into whatever file took
// its number.
TEST_F(JobToolTest, OutputThatIsLostFailsTheRun) {
    ASSERT_EQ(Make(kExamples / "mpich-render-running.json", At("a.job")).status, 0);
    const std::string tool = ShellQuote(kTool);
    // The host is pointed at this build's importer, and HOME and XDG_DATA_HOME at the temporary
    // folder, so that the account's own files do not affect it. Each value is quoted because Shell
    // takes the line as it is.
    const std::string host = "env VESKO_IMPORTER_PATH=" + ShellQuote(VESKO_BINARY_DIR) +
                             " XDG_DATA_HOME=" + ShellQuote(dir.str()) + " HOME=" + ShellQuote(dir.str()) + " " +
                             ShellQuote(kImporterHost);
    // /dev/full accepts the open and fails each write as a full disk does. ">&-" closes descriptor
    // 1 before the program starts; the next file opened would then get the number 1, as the lowest
    // free one, and output would land in it.
    const struct {
        const char* label;
        std::string line;
    } cases[] = {
        {"help to a full disk", tool + " --help >/dev/full"},
        {"show to a full disk", tool + " show a.job >/dev/full"},
        {"show with standard output closed", tool + " show a.job >&-"},
        {"text with standard output closed", tool + " text a.job >&-"},
        {"host help to a full disk", host + " --help >/dev/full"},
        {"host with standard output closed", host + " --quiet a.job >&-"},
        {"host with standard output closed, as JSON", host + " --quiet --json a.job >&-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun run = Shell(c.line);
        EXPECT_EQ(run.status, 1) << run.err;
        // The message must say which output was lost, as the exit status alone does not tell a
        // lost output from a bad document.
        EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
    }
    // With output where it belongs, the same runs succeed.
    EXPECT_EQ(Shell(tool + " show a.job >/dev/null").status, 0);
    // Proves that the failures above come from the redirection and not from the host's arguments
    // or the document.
    EXPECT_EQ(Shell(host + " --quiet a.job >/dev/null").status, 0);
}

// ---------------------------------------------------------------------------
// Replacing a document, with the file layer's faults, in this process

class ReplaceTest : public JobToolTest {
protected:
    // Planted failures and call counts are state of the whole process, so they are cleared before
    // and after each test. The tests of this class call MakeDocument directly for the same reason:
    // a failure planted here would not reach a tool run as a separate process.
    void SetUp() override { vesko::files::Reset(); }
    void TearDown() override { vesko::files::Reset(); }

    // The name is pasted between JSON quotes unescaped, so it must hold no quote or backslash.
    static vesko::jobtool::JobDescription Named(const std::string& name) {
        return vesko::jobtool::ReadJobDescription(Json::parse(R"({"properties": {"jobName": ")" + name + R"("}})"));
    }
    // MakeDocument's failure message, or "" when it succeeded.
    std::string MakeHere(const std::string& name, bool force = true) const {
        // Replacing is the usual case here, so force is on by default; the first document of a
        // test is made with false, which also proves that none was there. Only std::runtime_error
        // becomes a message. Another exception leaves the function and fails the test.
        vesko::jobtool::MakeOptions options;
        options.force = force;
        try {
            vesko::jobtool::MakeDocument(Named(name), doc.string(), options);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
    // The job name stored in a document's data fork, "" for none.
    static std::string JobNameIn(const fs::path& path) {
        // Read through the library, so a fault in show cannot hide what the document holds. A
        // missing document, a missing job and an empty name all give "", so tests use names that
        // are not empty.
        const StoredJob stored(path, 0);
        auto p = Zero<JobPropertiesStruct>();
        if (stored.job == nullptr || !GetPropertiesOfJob(stored.job, &p)) return "";
        return p.jobName;
    }
    // Lists names only, without the folder. Spare files start with a dot and are written beside
    // the document, which is why this folder is searched.
    std::vector<std::string> Spares() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind(".vesko-job-", 0) == 0)
                out.push_back(entry.path().filename().string());
        return out;
    }

    // Set after the base class is built, so At can already use `dir` here.
    fs::path doc = At("job.job");
};

TEST_F(ReplaceTest, TheNewDocumentIsOnTheDiskBeforeTheExchangeAndTheFolderAfterIt) {
    ASSERT_EQ(MakeHere("new", false), "");
    // With no old document there is nothing to exchange, and the folder's flush comes last. The
    // count starts from the Reset in SetUp.
    EXPECT_EQ(vesko::files::CallCount(vesko::files::Op::Flush), 3);  // the file, its sidecar, the folder

    // An exchange that fails at once: the document and its sidecar were
    // flushed, twice, before it; the old document stays and the spare goes.
    vesko::files::Reset();
    vesko::files::FailNth(vesko::files::Op::Exchange, 1, ioErr);
    // MakeHere returns the message that the tool would print after its own name, so an empty
    // string would mean that the replacement went through.
    EXPECT_EQ(MakeHere("second"), doc.string() + ": cannot be replaced: input/output error");
    // Two and not three: the folder is flushed only once the exchange has worked. If the flushes
    // came later, a crash could leave the new name pointing to data that never reached the disk.
    EXPECT_EQ(vesko::files::CallCount(vesko::files::Op::Flush), 2);
    EXPECT_EQ(vesko::files::CallCount(vesko::files::Op::Exchange), 1);
    EXPECT_EQ(JobNameIn(doc), "new");
    EXPECT_TRUE(Spares().empty());

    // The folder's flush comes after the exchange: when it fails, the
    // document is already the new one, and the run fails all the same.
    vesko::files::Reset();
    // The third flush is the folder's, by the order counted at the start of this test. Failing it
    // tests the one point where the new document is in place and the run must still report an
    // error.
    vesko::files::FailNth(vesko::files::Op::Flush, 3, ioErr);
    EXPECT_EQ(MakeHere("third"),
              doc.string() + ": was replaced, but its folder cannot be written to the disk: input/output error");
    EXPECT_EQ(vesko::files::CallCount(vesko::files::Op::Exchange), 2);  // the files, their sidecars
    // The message says "was replaced", and this confirms it: the exchange is not undone when the
    // folder's flush fails.
    EXPECT_EQ(JobNameIn(doc), "third");
    EXPECT_TRUE(Spares().empty());

    // A failed flush before the exchange leaves the old document.
    for (long n : {1, 2}) {
        vesko::files::Reset();
        vesko::files::FailNth(vesko::files::Op::Flush, n, ioErr);
        EXPECT_EQ(MakeHere("fourth"), doc.string() + ": cannot be replaced: input/output error") << n;
        // Flush 1 is the new file's and flush 2 its sidecar's. With either one failed, no exchange
        // may be tried, since the old document would then give way to data that may not be on the
        // disk.
        EXPECT_EQ(vesko::files::CallCount(vesko::files::Op::Exchange), 0);
        EXPECT_EQ(JobNameIn(doc), "third");
        EXPECT_TRUE(Spares().empty());
    }
}

// When the sidecars cannot be exchanged and the files cannot be put back,
// the old document is in the spare file: it stays, and the message names it.
// Spare names are random, so nobody can plant a link under the next one.
TEST_F(ReplaceTest, AnOldDocumentThatCannotBePutBackIsKeptInTheNamedSpare) {
    ASSERT_EQ(MakeHere("old", false), "");
    std::set<std::string> names;
    for (int round = 0; round < 2; ++round) {
        vesko::files::Reset();
        // The last argument makes two calls in a row fail, the second and the third. The first
        // exchange, of the files, succeeds, so the new job is in the document while the old one
        // sits in the spare.
        vesko::files::FailNth(vesko::files::Op::Exchange, 2, ioErr, 2);  // the sidecars, then the undo
        const std::string message = MakeHere("new" + std::to_string(round));
        std::smatch m;
        // The first group is the spare's full path and the second its name with 16 hexadecimal
        // digits. The test stops when the pattern does not match, as the groups are used below.
        ASSERT_TRUE(std::regex_match(message, m,
                                     std::regex(".*: cannot be replaced: input/output error; the old document could "
                                                "not be put back and is kept in (.*/([.]vesko-job-[0-9a-f]{16}))")))
            << message;
        EXPECT_EQ(m[1].str(), (dir / m[2].str()).string());
        // In round 0 the spare holds "old" and the document becomes "new0". Round 1 starts from
        // there, so its spare holds "new0" and the document "new1".
        EXPECT_EQ(JobNameIn(m[1].str()), round == 0 ? "old" : "new0");
        EXPECT_EQ(JobNameIn(doc), "new" + std::to_string(round));
        EXPECT_EQ(m[2].str().find(std::to_string(::getpid())), std::string::npos);
        names.insert(m[2].str());
    }
    // The set drops duplicates, so a size of 2 proves that the rounds chose different names. The
    // count of spares on the next line shows that the second round did not clear away the first
    // one's.
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(Spares().size(), 2u);

    // When the undo works, all is as before and the spare goes.
    for (const auto& name : names) fs::remove(dir / name);
    vesko::files::Reset();
    // This time one call fails: the exchange of the sidecars. The third exchange, which puts the
    // files back, works, so the document still holds "new1" from the last round.
    vesko::files::FailNth(vesko::files::Op::Exchange, 2, ioErr);
    EXPECT_EQ(MakeHere("newer"), doc.string() + ": cannot be replaced: input/output error");
    EXPECT_EQ(JobNameIn(doc), "new1");
    EXPECT_TRUE(Spares().empty());
}

// Spare files that a failed step leaves are removed, and a spare that
// cannot be removed fails the run, by name.
TEST_F(ReplaceTest, SpareFilesAreRemovedOrNamed) {
    ASSERT_EQ(MakeHere("old", false), "");
    // The spare's first bytes cannot be written.
    vesko::files::FailNth(vesko::files::Op::Write, 1, dskFulErr);
    // The writes that made the old document do not use up the planted failure; it strikes the
    // first write of this run. The old document is not open for writing at that point, so it
    // cannot be harmed.
    EXPECT_EQ(MakeHere("new"), doc.string() + ": cannot be replaced: the disk is full");
    EXPECT_TRUE(Spares().empty());
    EXPECT_EQ(JobNameIn(doc), "old");
    // The spare's close fails (the first close is that of the check that
    // the old file is a job document).
    vesko::files::Reset();
    vesko::files::FailNth(vesko::files::Op::Close, 2, ioErr);
    // A close can be the first to report a failed write, so its error must stop the replacement as
    // a failed write does.
    EXPECT_EQ(MakeHere("new"), doc.string() + ": cannot be replaced: input/output error");
    EXPECT_TRUE(Spares().empty());
    // Replaced, but the old document cannot be deleted from the spare.
    vesko::files::Reset();
    vesko::files::FailNth(vesko::files::Op::Delete, 1, ioErr);
    const std::string message = MakeHere("new");
    // The spare's name ends in random digits, so the message is compared only up to them.
    EXPECT_EQ(message.rfind(
                  doc.string() + ": was replaced, but the old document is left in " + dir.str() + "/.vesko-job-", 0),
              0u)
        << message;
    // The document is the new one although the run failed. Both facts are needed to tell the user
    // that only a leftover file remains to be dealt with.
    EXPECT_EQ(JobNameIn(doc), "new");
    EXPECT_EQ(Spares().size(), 1u);
}

// Reading a document whose length cannot be read says so, rather than
// calling it something that is not a job document.
TEST_F(ReplaceTest, AFailedLengthIsNotCalledANonDocument) {
    ASSERT_EQ(MakeHere("old", false), "");
    vesko::files::FailNth(vesko::files::Op::GetEOF, 1, ioErr);
    try {
        vesko::jobtool::ShowDocument(doc.string(), 0);
        // Reached only when no exception was thrown; without this line the test would pass in that
        // case.
        ADD_FAILURE() << "read although its length failed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), doc.string() + ": input/output error");
    }
    vesko::files::Reset();
    vesko::files::FailNth(vesko::files::Op::GetEOF, 1, ioErr);
    // Before replacing, make checks that the old file is a job document, and this runs into the
    // same error. The message must not claim that the file is no job document, since its length
    // was never learned.
    EXPECT_EQ(MakeHere("new"), doc.string() + ": cannot be replaced: input/output error");
    EXPECT_EQ(JobNameIn(doc), "old");
}

// A replaced document keeps who may read it: its mode, and its owner and
// group where this process may give them. Other hard links of the old
// document keep the old job.
TEST_F(JobToolTest, ForceKeepsTheModeOwnerAndGroup) {
    const fs::path doc = At("private.job");
    Write("a.json", R"({"properties": {"jobName": "first"}})");
    Write("b.json", R"({"properties": {"jobName": "second"}})");
    ASSERT_EQ(Make(At("a.json"), doc).status, 0);
    ASSERT_EQ(::chmod(doc.c_str(), 0600), 0);
    // Giving a file to another owner takes root's rights, so the checks of owner and group run
    // only then. The mode is checked in either case.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(doc.c_str(), 4321, 4322), 0);
    }
    // The link is made before the replacement and names the same file as the document. Exchanging
    // in a new file leaves it with the old one, while writing into the old file would change both.
    fs::create_hard_link(doc, At("link.job"));

    const ToolRun run = Make(At("b.json"), doc, {"--force"});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(::stat(doc.c_str(), &st), 0);
    // The mask drops the bits for the kind of file and keeps the permissions together with the
    // set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    // The sidecar holds part of the same document, so it must not be readable by more users than
    // the document is.
    ASSERT_EQ(::stat(At("._private.job").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(Tool({"show", "private.job"}).out.find("\"second\""), std::string::npos);
    EXPECT_NE(Tool({"show", "link.job"}).out.find("\"first\""), std::string::npos);
}

// A document that is a symbolic link is replaced through the link: the file
// it leads to holds the new job, the link stays, and nothing is left beside
// either.
TEST_F(JobToolTest, ForceReplacesThroughASymbolicLink) {
    fs::create_directory(At("store"));
    Write("a.json", R"({"properties": {"jobName": "first"}})");
    Write("b.json", R"({"properties": {"jobName": "second"}})");
    ASSERT_EQ(Make(At("a.json"), At("store/real.job")).status, 0);
    // A relative link target is resolved from the folder of the link, here the temporary folder.
    // It is compared as the same text below, so it must not be rewritten as a full path.
    fs::create_symlink("store/real.job", At("named.job"));

    const ToolRun run = Make(At("b.json"), At("named.job"), {"--force"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Exchanging the new file with the link itself would leave a plain file under this name and
    // the old job in store/real.job.
    ASSERT_TRUE(fs::is_symlink(At("named.job")));
    EXPECT_EQ(fs::read_symlink(At("named.job")), "store/real.job");
    EXPECT_NE(Tool({"show", At("store/real.job").string()}).out.find("\"second\""), std::string::npos);
    // Looks in both folders, because the spare could be put beside the link or beside the file it
    // leads to. The loop's `dir` hides the fixture's; At still uses the fixture's own.
    for (const auto& dir : {At("store"), At("store").parent_path()})
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".vesko-job-"), std::string::npos) << entry.path();
}

TEST_F(JobToolTest, WrongUsageExitsWithTwoAndHelpWithZero) {
    // None of the named files exists, so status 2 and not 1 shows that the arguments are checked
    // before a file is opened. The numbers are just out of range: 4294967296 and 0x100000000 need
    // 33 bits, and 2147483648 is one more than a signed 32-bit word holds in decimal.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"make", "only-one.json"},
        {"show"},
        {"show", "a.job", "--id", "seven"},
        {"show", "a.job", "--id", "4294967296"},
        {"make", "a.json", "b.job", "--colour"},
        {"make", "a.json", "b.job", "--flags", "2147483648"},
        {"make", "a.json", "b.job", "--flags", "0x100000000"},
        {"text", "a.job", "--id", "1.5"},
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(run.err.empty());
    }
    const ToolRun help = Tool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"make", "show", "text"}) EXPECT_NE(help.out.find(word), std::string::npos);
    // Help asked for after a command must win over the missing paths, which alone would be wrong
    // usage.
    EXPECT_EQ(Tool({"make", "--help"}).status, 0);
}

// ---------------------------------------------------------------------------
// Keyword text

TEST_F(JobToolTest, TheTextHoldsTheWordsAUserSearchesFor) {
    // The importer host, with only this build's importer bundle.
    const ToolRun imported = Program(kImporterHost, {"--json", "--quiet", kBuiltExamples.string()},
                                     "TZ=UTC VESKO_IMPORTER_PATH=" + ShellQuote(VESKO_BINARY_DIR) +
                                         " XDG_DATA_HOME=" + ShellQuote(dir.str()) + " HOME=" + ShellQuote(dir.str()));
    ASSERT_EQ(imported.status, 0) << imported.err;
    std::map<std::string, Json> attributes;
    // The host prints one JSON object per line, one for each document in the folder. They are kept
    // by file name, so the order in which it visits the folder does not matter.
    std::istringstream lines(imported.out);
    for (std::string line; std::getline(lines, line);) {
        const Json one = Json::parse(line);
        attributes[one["attributes"]["kMDItemFSName"].get<std::string>()] = one["attributes"];
    }

    // Most words end with a space so that they match at the end of a word and not inside a longer
    // one. The search minds upper and lower case, so the lower-case job names also show how the
    // text is written. "10.4.9 " comes from the stored osVersion 0x1049.
    const struct {
        const char* example;
        const char* displayName;
        std::vector<std::string> words;
    } cases[] = {
        {"mpich-render-running",
         "Harbour flythrough render",
         {"harbour flythrough render job ", "povray-mpi ", "harbour.pov ", "harbour-textures.inc ", "g5-rack-01 ",
          "10.0.1.14 ", "dual ", "g5", "ghz ", "busy ", "10.3.9 ", "10.4.9 ", "mpich ", "running "}},
        {"grid-sweep-queued",
         "Heat equation parameter sweep",
         {"heat equation parameter sweep job ", "sweep-parameters.txt ", "queued "}},
        {"lam-climate-aborted",
         "Ocean model spin-up",
         {"ocean model spin-up job ", "grid-1deg.nc ", "lam ", "aborted ", "5000 "}},
        {"resultats-accents",
         "Résultats",
         {"résultats job ", "données.dat ", "modèle océan ", "salle-curie-1 ", "Études "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.example);
        const std::string document = std::string(c.example) + ".job";
        const ToolRun run = Tool({"text", (kBuiltExamples / document).string()});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto& word : c.words) EXPECT_NE(run.out.find(word), std::string::npos) << word << " in " << run.out;
        // The tool ends its output with a line feed that the importer's text does not have. It
        // must be there, as the comparison below cuts off the last character whatever it is.
        ASSERT_EQ(run.out.back(), '\n');

        // Checked first because operator[] on the map would add an empty entry for a missing
        // document and hide the reason for the failure.
        ASSERT_TRUE(attributes.contains(document)) << imported.out;
        const Json& a = attributes[document];
        EXPECT_EQ(a["kMDItemDisplayName"], c.displayName);
        EXPECT_EQ(a["kMDItemTextContent"], run.out.substr(0, run.out.size() - 1)) << "text differs from the importer's";
    }
}

}  // namespace
