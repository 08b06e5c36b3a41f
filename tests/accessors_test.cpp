// Job property accessors on expanded and flattened jobs, the auto-acquire
// entry, and the tasks per node.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library/jobs/JobAccessors.h"
#include "library/jobs/Jobs.h"
#include "library/jobs/NodeRecords.h"
#include "library/util/Describers.h"
#include "platform/memory/Memory.h"
#include "tests/support/TestSupport.h"

namespace {

using vesko::jobs::AsHandle;

// The two storage forms a job can have. Tests loop over kBothForms to hold the accessors to the
// same results on a job as built and on one that FlattenJobHandle has packed.
enum class Form { Expanded, Flattened };
const Form kBothForms[] = {Form::Expanded, Form::Flattened};
const char* Name(Form f) { return f == Form::Expanded ? "expanded" : "flattened"; }

// Reads a Pascal string: the first byte is the length and the text follows without a terminator,
// so {4, 'D', 'a', 't', 'a'} gives "Data".
std::string P(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// The buffer is a full 256 bytes and writable, because SetSubdirectoryOfJob may shorten the
// caller's length byte. The text must be at most 255 bytes; a longer one would not fit the length
// byte or the buffer.
std::vector<unsigned char> PString(const std::string& t) {
    std::vector<unsigned char> s(256, 0);
    s[0] = static_cast<unsigned char>(t.size());
    std::memcpy(s.data() + 1, t.data(), t.size());
    return s;
}

// All other status fields stay zero. The version is written in hexadecimal digits, so 0x1040
// stands for 10.4.
StatusStruct Machine(SInt32 osVersion, SInt32 processors) {
    StatusStruct s{};
    s.osVersion = osVersion;
    s.numProcessors = processors;
    return s;
}

// A job with one file, the given nodes and properties whose per-run fields
// are set, in the form asked for.
JobHandle MakeJob(Form form, const std::vector<StatusStruct>& nodes = {Machine(0x1040, 8)}) {
    JobHandle job = NewJobHandle();
    FSSpec file{};
    file.vRefNum = -1;
    file.parID = 2;
    file.name[0] = 4;
    std::memcpy(file.name + 1, "Data", 4);
    // The file's name matters later: "Data" is what GetNameOfJob gives once the job's own name is
    // cleared.
    AddFileToJob(job, 0, &file);
    for (size_t i = 0; i < nodes.size(); ++i) {
        NodeExtendedStruct x{};
        std::string name = "node" + std::to_string(i);
        // Addresses count from 1 while nodes count from 0, so node 0 has 10.0.0.1. The acquire
        // tests rely on that address.
        FillNodeExtendedStruct(&x, name.c_str(), ("10.0.0." + std::to_string(i + 1)).c_str(), &nodes[i]);
        AddNodeToJob(job, SInt32(i), &x.na, &x.extra);
    }
    // The values below are markers that accessor tests look for after a set, to show that
    // neighbouring fields survived. The flags stay zero, so no optional field starts out as set.
    JobPropertiesStruct p{};
    p.priority = 7;
    p.jobID = 1234;
    p.autoRetrieve.index = 9;
    p.autoRetrieve.jobID = 99;
    std::strcpy(p.emailAddress, "user@example.com");
    SetPropertiesOfJob(job, &p);
    // Flattening comes last, so the stored block already holds the file, the nodes and a
    // properties record that setters can change in place.
    if (form == Form::Flattened) {
        EXPECT_EQ(FlattenJobHandle(job), 1);
    }
    return job;
}

// The result of GetPropertiesOfJob is dropped here, so this suits only jobs known to have
// properties; tests of jobs without them call it directly.
JobPropertiesStruct PropertiesOf(JobHandle job) {
    JobPropertiesStruct p{};
    GetPropertiesOfJob(job, &p);
    return p;
}

// Copies the whole block behind the handle, so a snapshot taken before a call stays valid for
// comparison even if the call moves or resizes the block.
std::vector<char> Bytes(JobHandle job) {
    Handle h = AsHandle(job);
    return std::vector<char>(*h, *h + GetHandleSize(h));
}

// ---------------------------------------------------------------------------
// Numeric accessors

struct Numeric {
    // One row of the numeric table: `in` goes to the setter and `out` is what the getter must then
    // give, which differs when the field is narrower than SInt32.
    const char* what;
    SInt16 (*set)(JobHandle, SInt32);
    SInt32 (*get)(JobHandle);
    SInt32 in, out;
};
// The 16-bit fields keep the low 16 bits: 70000 - 65536 = 4464. Tasks per box and auto-retrieve
// read back signed, so 40000 becomes 40000 - 65536 = -25536 and -1 stays -1. The port reads back
// unsigned, so -1 becomes 65535. The job type has the full width and keeps even unknown values.
const Numeric kNumeric[] = {
    {"job type", SetJobTypeOfJob, GetJobTypeOfJob, kJobTypeMPICHGM, kJobTypeMPICHGM},
    {"unknown job type kept", SetJobTypeOfJob, GetJobTypeOfJob, -7, -7},
    {"tasks per box", SetNodesPerBoxOfJob, GetNodesPerBoxOfJob, 6, 6},
    {"tasks per box 70000", SetNodesPerBoxOfJob, GetNodesPerBoxOfJob, 70000, 4464},
    {"tasks per box 40000", SetNodesPerBoxOfJob, GetNodesPerBoxOfJob, 40000, -25536},
    {"tasks per box -1", SetNodesPerBoxOfJob, GetNodesPerBoxOfJob, -1, -1},
    {"port", SetPortNumberOfJob, GetPortNumberOfJob, 5000, 5000},
    {"port 70000", SetPortNumberOfJob, GetPortNumberOfJob, 70000, 4464},
    {"port -1", SetPortNumberOfJob, GetPortNumberOfJob, -1, 65535},
    {"auto-retrieve", SetAutoRetrieveOfJob, GetAutoRetrieveOfJob, 3, 3},
    {"auto-retrieve 70000", SetAutoRetrieveOfJob, GetAutoRetrieveOfJob, 70000, 4464},
    {"auto-retrieve -2", SetAutoRetrieveOfJob, GetAutoRetrieveOfJob, -2, -2},
};

TEST(NumericAccessors, CutToTheFieldWidthInBothForms) {
    for (Form form : kBothForms) {
        for (const auto& c : kNumeric) {
            // Each row gets a fresh job, so a value left by an earlier row cannot hide a setter
            // that wrote nothing or wrote too much.
            JobHandle job = MakeJob(form);
            EXPECT_EQ(c.set(job, c.in), 1) << c.what << ", " << Name(form);
            EXPECT_EQ(c.get(job), c.out) << c.what << ", " << Name(form);
            JobPropertiesStruct p = PropertiesOf(job);
            EXPECT_EQ(p.priority, 7) << c.what;  // the rest of the record stays
            // These two fields share the autoRetrieve member with the number that the
            // auto-retrieve setter writes, so they would show a write wider than that number.
            EXPECT_EQ(p.autoRetrieve.index, 9) << c.what;
            EXPECT_EQ(p.autoRetrieve.jobID, 99u) << c.what;
            DisposeJobHandle(job);
        }
    }
    // A null job gives 0 from both calls. For a getter this cannot be told from a stored 0.
    for (const auto& c : kNumeric) {
        EXPECT_EQ(c.set(nullptr, c.in), 0) << c.what;
        EXPECT_EQ(c.get(nullptr), 0) << c.what;
    }
}

TEST(NumericAccessors, ANewJobGetsItsPropertiesFromTheFirstSetter) {
    JobHandle job = NewJobHandle();
    ASSERT_NE(job, nullptr);
    // The marker text shows that a getter which fails for want of properties leaves the caller's
    // buffer alone.
    char address[32] = "unchanged";
    EXPECT_EQ(GetProxyAddressOfJob(job, address), 0);
    EXPECT_STREQ(address, "unchanged");
    for (const auto& c : kNumeric) EXPECT_EQ(c.get(job), 0) << c.what;

    // The first successful setter creates the properties record. From then on the proxy getter
    // succeeds too, with an empty address.
    EXPECT_EQ(SetJobTypeOfJob(job, 3), 1);
    EXPECT_EQ(GetJobTypeOfJob(job), 3);
    EXPECT_EQ(GetProxyAddressOfJob(job, address), 1);
    EXPECT_STREQ(address, "");
    // Comparing all the bytes proves that the new record is zero everywhere except in the job
    // type, flags included.
    JobPropertiesStruct expected{};
    expected.jobType = 3;
    JobPropertiesStruct p = PropertiesOf(job);
    EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
    DisposeJobHandle(job);
}

// ---------------------------------------------------------------------------
// Texts and the start time

TEST(SubdirectoryAccessors, CutTheCallersStringAndTheFieldTo31Bytes) {
    for (Form form : kBothForms) {
        JobHandle job = MakeJob(form);
        // Forty characters exceed the 31 that fit beside the length byte in the 32-byte field. The
        // setter also writes the cut length back into the caller's string, which is why `in` must
        // be writable.
        auto in = PString(std::string(40, 's'));
        EXPECT_EQ(SetSubdirectoryOfJob(job, in.data()), 1) << Name(form);
        EXPECT_EQ(in[0], 31);
        Str31 out{};
        EXPECT_EQ(GetSubdirectoryOfJob(job, out), 1);
        EXPECT_EQ(P(out), std::string(31, 's'));
        EXPECT_TRUE(GetPropertiesFlagsOfJob(job) & kPropertiesFlagSubdirectory);

        // Null clears the flag; the text stays in the record.
        EXPECT_EQ(SetSubdirectoryOfJob(job, nullptr), 1);
        // A clear flag is no failure: the getter returns 1 with an empty string, although the
        // record still holds the old text.
        EXPECT_EQ(GetSubdirectoryOfJob(job, out), 1);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(std::string(PropertiesOf(job).subdirectoryS), std::string(31, 's'));

        // Empty: the flag with an empty subdirectory.
        auto empty = PString("");
        EXPECT_EQ(SetSubdirectoryOfJob(job, empty.data()), 1);
        EXPECT_TRUE(GetPropertiesFlagsOfJob(job) & kPropertiesFlagSubdirectory);
        // A stale length is planted so that the check for 0 passes only if the getter really
        // writes the length byte.
        out[0] = 9;
        EXPECT_EQ(GetSubdirectoryOfJob(job, out), 1);
        EXPECT_EQ(out[0], 0);

        auto results = PString("results");
        EXPECT_EQ(SetSubdirectoryOfJob(job, results.data()), 1);
        EXPECT_EQ(GetSubdirectoryOfJob(job, out), 1);
        EXPECT_EQ(P(out), "results");
        EXPECT_EQ(GetSubdirectoryOfJob(job, nullptr), 0);
        DisposeJobHandle(job);
    }
}

TEST(StartTimeAccessors, OnlyATimeLaterThanNowIsKept) {
    for (Form form : kBothForms) {
        JobHandle job = MakeJob(form);
        LongDateTime now = 0;
        GetLongDateTime(&now);
        // An hour's margin keeps `later` in the future however slowly the test runs, and `earlier`
        // is already past when it is set. The -5 in `out` is a value no getter should leave there.
        LongDateTime later = now + 3600, earlier = now - 1, out = -5;

        EXPECT_EQ(SetStartTimeOfJob(job, &later), 1) << Name(form);
        EXPECT_EQ(GetStartTimeOfJob(job, &out), 1);
        EXPECT_EQ(out, later);

        // A time that has passed is accepted with result 1 but counts as no start time, so the
        // getter then gives 0.
        EXPECT_EQ(SetStartTimeOfJob(job, &earlier), 1);
        EXPECT_EQ(GetStartTimeOfJob(job, &out), 1);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(PropertiesOf(job).startTime, later);  // old bytes kept, flag clear

        // The later time is set again first, so that the null call has a set flag to clear.
        EXPECT_EQ(SetStartTimeOfJob(job, &later), 1);
        EXPECT_EQ(SetStartTimeOfJob(job, nullptr), 1);
        out = -5;
        EXPECT_EQ(GetStartTimeOfJob(job, &out), 1);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(GetStartTimeOfJob(job, nullptr), 0);
        DisposeJobHandle(job);
    }
    LongDateTime t = 0;
    EXPECT_EQ(SetStartTimeOfJob(nullptr, &t), 0);
    EXPECT_EQ(GetStartTimeOfJob(nullptr, &t), 0);
}

TEST(CommandLineArgumentAccessors, StoreAtMost255BytesAndClearTheFlagWhenEmpty) {
    for (Form form : kBothForms) {
        JobHandle job = MakeJob(form);
        // Room for the longest stored text, 255 bytes, and its terminator.
        char out[256];
        EXPECT_EQ(SetCommandLineArgumentsOfJob(job, "-np 4 -v"), 1) << Name(form);
        EXPECT_EQ(GetCommandLineArgumentsOfJob(job, out), 1);
        EXPECT_STREQ(out, "-np 4 -v");
        EXPECT_TRUE(GetPropertiesFlagsOfJob(job) & kPropertiesFlagCommandLineArguments);

        std::string longText(300, 'a');
        EXPECT_EQ(SetCommandLineArgumentsOfJob(job, longText.c_str()), 1);
        EXPECT_EQ(GetCommandLineArgumentsOfJob(job, out), 1);
        EXPECT_EQ(std::string(out), std::string(255, 'a'));

        EXPECT_EQ(SetCommandLineArgumentsOfJob(job, ""), 1);
        EXPECT_FALSE(GetPropertiesFlagsOfJob(job) & kPropertiesFlagCommandLineArguments);
        EXPECT_EQ(GetCommandLineArgumentsOfJob(job, out), 1);
        EXPECT_STREQ(out, "");
        // Clearing touches the flag alone: the 255 bytes stored before are still in the record,
        // and only the getter hides them.
        EXPECT_EQ(std::string(PropertiesOf(job).commandLineArguments), std::string(255, 'a'));

        // A non-empty text raises the flag again, so that the null call is seen to clear it.
        EXPECT_EQ(SetCommandLineArgumentsOfJob(job, "x"), 1);
        EXPECT_EQ(SetCommandLineArgumentsOfJob(job, nullptr), 1);
        EXPECT_FALSE(GetPropertiesFlagsOfJob(job) & kPropertiesFlagCommandLineArguments);
        EXPECT_EQ(GetCommandLineArgumentsOfJob(job, nullptr), 0);
        DisposeJobHandle(job);
    }
}

TEST(ProxyAddressAndNameAccessors, CutToTheirFieldsAndEmptyOnNull) {
    for (Form form : kBothForms) {
        JobHandle job = MakeJob(form);
        char address[32];
        EXPECT_EQ(SetProxyAddressOfJob(job, "proxy.example.com"), 1) << Name(form);
        EXPECT_EQ(GetProxyAddressOfJob(job, address), 1);
        EXPECT_STREQ(address, "proxy.example.com");
        // The proxy field has 32 bytes, one of them for the terminator, so 31 of these 40
        // characters are kept.
        std::string longAddress(40, 'p');
        EXPECT_EQ(SetProxyAddressOfJob(job, longAddress.c_str()), 1);
        EXPECT_EQ(GetProxyAddressOfJob(job, address), 1);
        EXPECT_EQ(std::string(address), std::string(31, 'p'));
        EXPECT_EQ(SetProxyAddressOfJob(job, nullptr), 1);
        EXPECT_EQ(GetProxyAddressOfJob(job, address), 1);
        EXPECT_STREQ(address, "");
        // Null and "" are tried separately, each after a non-empty address, so that an empty
        // result cannot be left over from the step before.
        EXPECT_EQ(SetProxyAddressOfJob(job, "a"), 1);
        EXPECT_EQ(SetProxyAddressOfJob(job, ""), 1);
        EXPECT_EQ(GetProxyAddressOfJob(job, address), 1);
        EXPECT_STREQ(address, "");

        char name[256];
        EXPECT_EQ(SetNameOfJob(job, std::string(300, 'n').c_str()), 1);
        EXPECT_EQ(GetNameOfJob(job, name), 1);
        EXPECT_EQ(std::string(name), std::string(255, 'n'));
        EXPECT_EQ(SetNameOfJob(job, "weather"), 1);
        JobPropertiesStruct p = PropertiesOf(job);
        EXPECT_STREQ(p.jobName, "weather");
        // "weather" takes bytes 0 to 6. The 255-byte name set before filled the rest, so zeros
        // from byte 7 on show that the setter clears the tail of the field.
        for (size_t i = 7; i < sizeof p.jobName; ++i) ASSERT_EQ(p.jobName[i], 0) << i;
        EXPECT_EQ(SetNameOfJob(job, nullptr), 1);
        EXPECT_EQ(GetNameOfJob(job, name), 1);
        EXPECT_STREQ(name, "Data");  // the first file's name stands in
        DisposeJobHandle(job);
    }
    char out[256];
    EXPECT_EQ(SetProxyAddressOfJob(nullptr, "a"), 0);
    EXPECT_EQ(GetProxyAddressOfJob(nullptr, out), 0);
    EXPECT_EQ(SetNameOfJob(nullptr, "a"), 0);
}

TEST(TextAccessors, ADamagedStoredRecordIsReadNoFurtherThanItsFields) {
    JobHandle job = MakeJob(Form::Flattened);
    JobPropertiesStruct p = PropertiesOf(job);
    // Both flags are set so that the getters read the stored texts. Each text field is then filled
    // to its last byte, leaving no terminator to stop a reader; the subdirectory's length byte
    // becomes 'S', which is 83 and far more than 31.
    p.flags = kPropertiesFlagSubdirectory | kPropertiesFlagCommandLineArguments;
    std::memset(p.subdirectoryS, 'S', sizeof p.subdirectoryS);
    std::memset(p.commandLineArguments, 'C', sizeof p.commandLineArguments);
    std::memset(p.proxyAddress, 'X', sizeof p.proxyAddress);
    ASSERT_EQ(SetPropertiesOfJob(job, &p), 1);
    NodeStruct node0{};
    ASSERT_EQ(GetNodeOfJob(job, 0, &node0, nullptr), 1);
    FillNodeAcquireStruct(&node0, 2, 0, nullptr);
    // The address is overwritten after the entry is built, so that it too has no terminator.
    std::memset(node0.ipAddr, 'I', sizeof node0.ipAddr);
    ASSERT_EQ(SetNodeOfJob(job, 0, &node0, nullptr), 1);

    // The guard lies directly behind the buffer and catches a write past 256 bytes. Every byte is
    // set to 0xEE before each getter, so an untouched byte can be recognised.
    struct {
        unsigned char buf[256];
        unsigned char guard[8];
    } out;
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(GetSubdirectoryOfJob(job, out.buf), 1);
    EXPECT_EQ(P(out.buf), std::string(31, 'S'));
    // The length byte and 31 characters fill bytes 0 to 31, so byte 32 is the first that must stay
    // untouched.
    EXPECT_EQ(out.buf[32], 0xEE);

    std::memset(&out, 0xEE, sizeof out);
    auto* text = reinterpret_cast<char*>(out.buf);
    EXPECT_EQ(GetCommandLineArgumentsOfJob(job, text), 1);
    EXPECT_EQ(std::string(text), std::string(255, 'C'));
    // Here 255 characters and the terminator use all of `buf`, so the first byte to check is in
    // the guard.
    EXPECT_EQ(out.guard[0], 0xEE);

    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(GetProxyAddressOfJob(job, text), 1);
    EXPECT_EQ(std::string(text), std::string(31, 'X'));
    // 31 characters and a terminator again end at byte 31.
    EXPECT_EQ(out.buf[32], 0xEE);

    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(GetNodeAcquireOfJob(job, nullptr, text), 1);
    EXPECT_EQ(std::string(text), std::string(31, 'I'));
    EXPECT_EQ(out.buf[32], 0xEE);
    DisposeJobHandle(job);
}

// ---------------------------------------------------------------------------
// Setters on a stored job change the one field in place

struct FieldChange {
    // A setter call together with the only bytes of the record, besides the flags, that it may
    // change.
    const char* what;
    std::function<SInt16(JobHandle)> set;
    size_t offset, size;  // the field within the properties record
};

const std::vector<FieldChange>& FieldChanges() {
    // Static because the subdirectory lambda uses it without a capture, long after this function
    // has returned. "out" is under the 31-byte limit, so repeated calls do not shorten it.
    static std::vector<unsigned char> in = PString("out");
    // The last two numbers of each row are the offset and size in the stored record, written out
    // so that a change of layout fails the test. The start time, for example, covers bytes 4 to 11
    // and the subdirectory follows at 12 with 32 bytes, up to the job type at 44.
    static const std::vector<FieldChange> changes = {
        {"job type", [](JobHandle j) { return SetJobTypeOfJob(j, 4); }, 44, 4},
        {"tasks per box", [](JobHandle j) { return SetNodesPerBoxOfJob(j, 3); }, 48, 2},
        {"port", [](JobHandle j) { return SetPortNumberOfJob(j, 4000); }, 50, 2},
        {"auto-retrieve", [](JobHandle j) { return SetAutoRetrieveOfJob(j, 1); }, 512, 2},
        {"subdirectory", [](JobHandle j) { return SetSubdirectoryOfJob(j, in.data()); }, 12, 32},
        {"start time",
         [](JobHandle j) {
             // The time is read when the setter runs, not when the list is built, because only a
             // time later than now is stored.
             LongDateTime t = 0;
             GetLongDateTime(&t);
             t += 100000;
             return SetStartTimeOfJob(j, &t);
         },
         4, 8},
        {"arguments", [](JobHandle j) { return SetCommandLineArgumentsOfJob(j, "-n 2"); }, 60, 256},
        {"proxy", [](JobHandle j) { return SetProxyAddressOfJob(j, "10.9.9.9"); }, 368, 32},
        {"name", [](JobHandle j) { return SetNameOfJob(j, "renamed"); }, 520, 256},
    };
    return changes;
}

TEST(SettersOnAStoredJob, ChangeTheBlockInPlaceAndNothingElse) {
    for (const auto& c : FieldChanges()) {
        JobHandle job = MakeJob(Form::Flattened);
        std::vector<char> before = Bytes(job);
        // The properties offset in the header counts from the start of the job data, so
        // kJobDataOffset is added to get a position in the whole block.
        size_t props = kJobDataOffset + size_t((*job)->p.propertiesOffset.get());
        EXPECT_EQ(c.set(job), 1) << c.what;
        std::vector<char> after = Bytes(job);
        // Equal sizes are required before the loop indexes both copies, and they show that the
        // setter did not grow the block.
        ASSERT_EQ(after.size(), before.size()) << c.what;
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i) {
            bool inField = i >= props + c.offset && i < props + c.offset + c.size;
            // The record's first four bytes are its flags, which setters of optional fields may
            // change as well.
            bool inFlags = i >= props && i < props + 4;
            if (before[i] != after[i]) ++changed;
            if (!inField && !inFlags) {
                ASSERT_EQ(before[i], after[i]) << c.what << " changed byte " << i;
            }
        }
        // Without this count a setter that returned 1 and did nothing would pass.
        EXPECT_GT(changed, 0u) << c.what;
        DisposeJobHandle(job);
    }
}

TEST(SettersOnAStoredJob, FailWithoutChangeWhenTheBlockHasNoPropertiesToChange) {
    for (const auto& c : FieldChanges()) {
        JobHandle job = MakeJob(Form::Flattened);
        (*job)->p.propertiesOffset = -1;
        // The snapshot is taken after the offset is spoiled, so the comparison covers the setter
        // alone.
        std::vector<char> before = Bytes(job);
        EXPECT_EQ(c.set(job), 0) << c.what;
        EXPECT_EQ(Bytes(job), before) << c.what;
        DisposeJobHandle(job);
    }
}

TEST(SettersOnANewJob, ShortMemoryLeavesItWithoutProperties) {
    for (const auto& c : FieldChanges()) {
        vesko::test::ForEachAllocationFailure([&] {
            JobHandle job = NewJobHandle();
            // The job's own allocation can be the one that fails; then there is nothing to set or
            // dispose.
            if (job == nullptr) return;
            SInt16 result = c.set(job);
            JobPropertiesStruct p{};
            // The setter and the record must agree: after a result of 1 the properties can be
            // read, and after 0 there are none.
            EXPECT_EQ(GetPropertiesOfJob(job, &p), result) << c.what;
            if (result == 0) {
                // An untouched new job is 96 zero bytes, so a failed setter must leave no trace of
                // its attempt.
                EXPECT_EQ(Bytes(job), std::vector<char>(96, 0)) << c.what;
            }
            DisposeJobHandle(job);
        });
    }
}

// ---------------------------------------------------------------------------
// The auto-acquire entry

NodeAutoAcquireStruct Acquire(UInt16 count, SInt32 flags) {
    NodeAutoAcquireStruct a{};
    a.version = 17;  // not taken: the entry is built from count and flags
    a.count = count;
    a.flags = flags;
    // Set to a non-zero value so that a reserved field read back as 0 proves it was not copied
    // from the caller.
    a.reserved = 55;
    return a;
}

TEST(SetNodeAcquireOfJob, ReplacesEveryNodeWithOneAcquireEntry) {
    // The processor counts differ, so the extra record that survives can be traced to its node: 2
    // belongs to node 0.
    JobHandle job = MakeJob(Form::Expanded, {Machine(0x1040, 2), Machine(0x1040, 4), Machine(0x1040, 8)});
    NodeAutoAcquireStruct in = Acquire(5, 0x2);
    NodeAutoAcquireStruct out{};
    char address[32];
    EXPECT_EQ(GetNodeAcquireOfJob(job, &out, address), 0);  // node 0 is a name entry

    EXPECT_EQ(SetNodeAcquireOfJob(job, &in, "10.2.2.2"), 1);
    EXPECT_EQ(GetJobNumNodes(job), 1);
    NodeStruct node{};
    NodeExtraStruct extra{};
    ASSERT_EQ(GetNodeOfJob(job, 0, &node, &extra), 1);
    EXPECT_EQ(GetNodeStructType(&node), kNodeStructTypeAcquire);
    EXPECT_EQ(extra.status.numProcessors, 2);  // node 0's extra record stays
    EXPECT_EQ(GetNodeAcquireOfJob(job, &out, address), 1);
    EXPECT_EQ(out.version, kNodeAcquireVersion);
    EXPECT_EQ(out.count, 5);
    EXPECT_EQ(out.flags, 0x2);
    EXPECT_EQ(out.reserved, 0);
    EXPECT_STREQ(address, "10.2.2.2");
    // Both outputs are optional; with neither, the call only tells whether node 0 is an acquire
    // entry.
    EXPECT_EQ(GetNodeAcquireOfJob(job, nullptr, nullptr), 1);
    DisposeJobHandle(job);
}

TEST(SetNodeAcquireOfJob, KeepsNodeZerosAddressWhenGivenNone) {
    for (Form form : kBothForms) {
        JobHandle job = MakeJob(form);  // one node, address 10.0.0.1
        // The grid flag makes the setter build an entry of the grid type instead of the plain
        // acquire type.
        NodeAutoAcquireStruct in = Acquire(3, kNodeAcquireFlagGrid);
        EXPECT_EQ(SetNodeAcquireOfJob(job, &in, nullptr), 1) << Name(form);
        NodeStruct node{};
        ASSERT_EQ(GetNodeOfJob(job, 0, &node, nullptr), 1);
        EXPECT_STREQ(node.ipAddr, "10.0.0.1");
        EXPECT_EQ(GetNodeStructType(&node), kNodeStructTypeGrid);
        NodeAutoAcquireStruct out{};
        EXPECT_EQ(GetNodeAcquireOfJob(job, &out, nullptr), 1);
        EXPECT_EQ(out.count, 3);  // a grid entry's increment seen as the count
        DisposeJobHandle(job);
    }
}

TEST(SetNodeAcquireOfJob, AddsTheEntryToAJobWithoutNodes) {
    JobHandle job = MakeJob(Form::Expanded, {});
    NodeAutoAcquireStruct in = Acquire(70, 0);
    // With no node 0 there is no entry to read, so the result is 0 even though no output is asked
    // for.
    EXPECT_EQ(GetNodeAcquireOfJob(job, nullptr, nullptr), 0);
    EXPECT_EQ(SetNodeAcquireOfJob(job, &in, nullptr), 1);
    EXPECT_EQ(GetJobNumNodes(job), 1);
    NodeStruct node{};
    NodeExtraStruct extra{};
    // The record is filled with 0xEE first, so the zeros found below must come from the job and
    // not from the initialiser.
    std::memset(static_cast<void*>(&extra), 0xEE, sizeof extra);
    ASSERT_EQ(GetNodeOfJob(job, 0, &node, &extra), 1);
    EXPECT_EQ(GetNodeStructType(&node), kNodeStructTypeAcquire);
    EXPECT_STREQ(node.ipAddr, "");
    EXPECT_EQ(std::memcmp(&extra, std::vector<char>(sizeof extra, 0).data(), sizeof extra), 0);
    EXPECT_EQ(SetNodeAcquireOfJob(job, nullptr, nullptr), 0);
    EXPECT_EQ(SetNodeAcquireOfJob(nullptr, &in, nullptr), 0);
    EXPECT_EQ(GetNodeAcquireOfJob(nullptr, nullptr, nullptr), 0);
    DisposeJobHandle(job);
}

TEST(SetNodeAcquireOfJob, ShortMemoryLeavesAJobWithoutNodesUnchanged) {
    NodeAutoAcquireStruct in = Acquire(2, 0);
    vesko::test::ForEachAllocationFailure([&] {
        JobHandle job = NewJobHandle();
        if (job == nullptr) return;
        SInt16 result = SetNodeAcquireOfJob(job, &in, "10.0.0.3");
        // Adding the entry is all or nothing: the job has one node on success and none on failure.
        EXPECT_EQ(GetJobNumNodes(job), result ? 1 : 0);
        if (!result) {
            EXPECT_EQ(Bytes(job), std::vector<char>(96, 0));
        }
        DisposeJobHandle(job);
    });
}

TEST(SetNodeAcquireOfJob, AStoredJobWithSeveralNodesIsRefusedUnchanged) {
    // Replacing two nodes with one would remove a node from the stored block. The setter refuses
    // that, while a stored job with a single node is changed in place.
    JobHandle job = MakeJob(Form::Flattened, {Machine(0x1040, 2), Machine(0x1040, 4)});
    std::vector<char> before = Bytes(job);
    NodeAutoAcquireStruct in = Acquire(2, 0);
    EXPECT_EQ(SetNodeAcquireOfJob(job, &in, nullptr), 0);
    EXPECT_EQ(Bytes(job), before);
    DisposeJobHandle(job);
}

// ---------------------------------------------------------------------------
// Tasks per node

TEST(GetCountForNodeOfJob, TakesTheJobsSettingOrTheNodesRecommendation) {
    // A positive count set on the job wins and has no upper limit. Otherwise the node's status
    // decides: 8 processors on 10.4 give 4, and 2 give 2. The setting is a signed 16-bit field, so
    // 40000 is stored as -25536, is not positive and falls back to the node's 2. An all-zero
    // status or a version below 10.0 gives 1.
    struct Case {
        const char* what;
        SInt32 nodesPerBox;
        StatusStruct status;
        SInt32 expected;
    } cases[] = {
        {"the job's own count", 6, Machine(0x1040, 8), 6},
        {"no upper limit on the job's count", 100, Machine(0x1040, 1), 100},
        {"8 processors on 10.4", 0, Machine(0x1040, 8), 4},
        {"2 processors on 10.4", 0, Machine(0x1040, 2), 2},
        {"all-zero status", 0, StatusStruct{}, 1},
        {"40000 reads as not set", 40000, Machine(0x1040, 2), 2},
        {"negative reads as not set", -3, Machine(0x0FFF, 8), 1},
    };
    for (Form form : kBothForms) {
        for (const auto& c : cases) {
            // The node under test is node 1. Node 0 has an all-zero status that would give 1, so a
            // lookup that ignored the index would fail the rows expecting more from the status.
            JobHandle job = MakeJob(Form::Expanded, {Machine(0, 0), c.status});
            SetNodesPerBoxOfJob(job, c.nodesPerBox);
            if (form == Form::Flattened) {
                ASSERT_EQ(FlattenJobHandle(job), 1);
            }
            EXPECT_EQ(GetCountForNodeOfJob(job, 1), c.expected) << c.what << ", " << Name(form);
            // The job has nodes 0 and 1, so 2 is the first index past the end. A bad index gives
            // 0, which no valid node in the table does.
            EXPECT_EQ(GetCountForNodeOfJob(job, 2), 0) << c.what;
            EXPECT_EQ(GetCountForNodeOfJob(job, -1), 0) << c.what;
            DisposeJobHandle(job);
        }
    }
    EXPECT_EQ(GetCountForNodeOfJob(nullptr, 0), 0);
}

}  // namespace
