// Container files: opening and validating, the offset cache, reading and
// testing for resources, with file and memory faults.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "library/resources/ContainerFiles.h"
#include "library/util/StringPrimitives.h"
#include "platform/files/Files.h"
#include "platform/memory/Memory.h"
#include "tests/support/TestSupport.h"
#include "platform/files/FilesTestAids.h"
#include "platform/files/HostIOTestAids.h"
#include "platform/memory/MemoryTestAids.h"
#include "tests/support/ContainerImage.h"

namespace {

using vesko::files::ByteCount;
using vesko::files::CallCount;
using vesko::files::Op;

constexpr ResType kJob = FourCC("Job ");
constexpr ResType kLong = FourCC("long");
constexpr OSStatus kUntouched = 12345;  // a lastError no operation sets

using Owned = vesko::test::OwnedHandle;

// The length comes from the handle and not from a terminator, so zero bytes in a payload count and
// a payload of length 0 gives "". The handle is dereferenced, so it must not be null.
std::string Contents(Handle h) { return std::string(*h, size_t(GetHandleSize(h))); }

// Container bytes, laid out field by field.
using Bytes = vesko::test::ContainerImage;

// Three records in the order ('long', 0), ('Job ', 0), ('Job ', -5).
Bytes ThreeRecords() {
    // The file order is the exact reverse of the cache order, so a cache that was filled without
    // sorting would show up in a comparison. The sizes add up to 101 bytes: 16 for the file
    // header, 16 + 4, 16 + 7 and 16 + 10 for the records, and 16 for the end record.
    return Bytes().header(3).record(kLong, 0, "LONG").record(kJob, 0, "the job").record(kJob, -5, "minus five").end();
}

// A cache entry reduced to the three fields that the tests compare. The defaulted equality lets
// EXPECT_EQ compare whole vectors, order included.
struct Entry {
    ResType type;
    SInt32 id;
    SInt32 offset;
    bool operator==(const Entry&) const = default;
};

// GoogleTest prints mismatching entries through this operator. std::hex stays in force on a
// stream, so std::dec has to follow the type or the id and offset would come out in hex too.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "(" << std::hex << e.type << std::dec << ", " << e.id << ", @" << e.offset << ")";
}

// Copies the entries in use, which are the first numResources and not the whole capacity of the
// handle. The result is plain values, so it can be kept and compared after the cache is cleared or
// rebuilt. A slot without a cache gives an empty vector, the same as a cache with no entries, so
// tests that care about the difference look at offsetCacheH itself.
std::vector<Entry> CacheOf(SInt32 ref) {
    const VeskoResourceFileInfoStruct& slot = rsrc.info[ref];
    std::vector<Entry> out;
    if (slot.offsetCacheH == nullptr) return out;
    const VeskoResourceOffsetCacheStruct* e = VeskoResourceOffsetCacheEntries(slot.offsetCacheH);
    for (SInt32 i = 0; i < slot.numResources; ++i) out.push_back({e[i].type, e[i].id, e[i].offset});
    return out;
}

class Containers : public ::testing::Test {
protected:
    // The slots live in the global rsrc, so a file left open here would shift the slot numbers
    // that later tests expect to start at 1. A nonzero fref marks a slot in use, and this loop is
    // what allows a test to return early from a failed ASSERT without closing its file.
    void TearDown() override {
        for (SInt32 ref = 1; ref <= kVeskoResourceMaxFiles; ++ref)
            if (rsrc.info[ref].fref != 0) CloseVeskoResourceFile(ref);
        vesko::files::Reset();
    }

    // Truncating lets a test write the same name again with other bytes. The stream closes, and so
    // flushes, when the function returns, which means the bytes are on disk before a caller opens
    // the path.
    std::filesystem::path Put(const std::string& name, const Bytes& bytes) {
        auto path = dir / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.bytes().data()), std::streamsize(bytes.size()));
        return path;
    }

    static FSSpec SpecOf(const std::filesystem::path& path) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
        return vesko::test::PathToFSSpec(path);
    }

    FSSpec Make(const std::string& name, const Bytes& bytes) { return SpecOf(Put(name, bytes)); }

    // Returns the slot number, or 0 when the open is refused. The caller need not close the slot,
    // because TearDown closes what is still open.
    SInt32 Open(const std::string& name, const Bytes& bytes) {
        FSSpec spec = Make(name, bytes);
        return OpenVeskoResourceFile(&spec);
    }

    // As a fixture member it outlives both the test body and TearDown, so the files are closed
    // before the directory object is destroyed.
    vesko::test::TempDir dir;
};

// ---------------------------------------------------------------------------
// Opening and validating

TEST_F(Containers, OpenValidatesTheWholeFile) {
    struct Case {
        const char* what;
        Bytes bytes;
        OSStatus error;  // 0: the open succeeds
    };
    // The length cases turn on where a payload would end. With one record header at 16, its
    // payload starts at 32 and the file ends at 48. A length of 17 ends at 49, one byte too far.
    // 0xFFFFFFFF added to 32 wraps to 31 in 32 bits, and 0xFFFFFFF0 wraps to 16, the record's own
    // header, so a walk that trusted the sum could go round forever. A file that simply stops
    // early gives eofErr instead of the malformed error.
    const Case cases[] = {
        {"new empty file", Bytes().header(0).end(), noErr},
        {"three records", ThreeRecords(), noErr},
        {"record of length 0", Bytes().header(1).record(kJob, 0, "").end(), noErr},
        {"bytes after the end record", Bytes().header(1).record(kJob, 0, "x").end().raw("junk after"), noErr},
        {"10 bytes", Bytes().raw("0123456789"), eofErr},
        {"file header only", Bytes().header(0), eofErr},
        {"end record cut short", Bytes().header(0).u32(0).u32(0), eofErr},
        {"no end record", Bytes().header(1).record(kJob, 0, "abc"), eofErr},
        {"version 1", Bytes().header(0, 1).end(), kVeskoResourceMalformedErr},
        {"2 announced, 3 records",
         Bytes().header(2).record(kJob, 0, "a").record(kJob, 1, "b").record(kJob, 2, "c").end(),
         kVeskoResourceMalformedErr},
        {"2 announced, 1 record", Bytes().header(2).record(kJob, 0, "a").end(), kVeskoResourceMalformedErr},
        {"negative count", Bytes().header(-1).end(), kVeskoResourceMalformedErr},
        {"payload one byte past the end", Bytes().header(1).recordHeader(kJob, 0, 17).end(),
         kVeskoResourceMalformedErr},
        {"length that overflows 32 bits", Bytes().header(1).recordHeader(kJob, 0, 0xFFFFFFFFu).end(),
         kVeskoResourceMalformedErr},
        {"length that would step back onto its header", Bytes().header(1).recordHeader(kJob, 0, 0xFFFFFFF0u).end(),
         kVeskoResourceMalformedErr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before the open, so the comparison at the end of the loop covers the cache handle
        // of a successful open as well as whatever a failed open had allocated before it gave up.
        long live = vesko::mem::LiveHandles();
        SInt32 ref = Open("case" + std::to_string(n++), c.bytes);
        EXPECT_EQ(VeskoResourceError(), c.error);
        if (c.error == noErr) {
            ASSERT_EQ(ref, 1);
            EXPECT_EQ(rsrc.info[ref].eof, c.bytes.size());
            EXPECT_NE(rsrc.info[ref].offsetCacheH, nullptr);
            EXPECT_EQ(CloseVeskoResourceFile(ref), 1);
        } else {
            EXPECT_EQ(ref, 0);
        }
        // Open or not, the slot is free again and nothing is left behind.
        EXPECT_EQ(rsrc.info[1].fref, 0);
        // A stale cache handle in a free slot would be picked up by the next file to use that
        // slot, so the failed opens are held to this as strictly as the closed ones.
        EXPECT_EQ(rsrc.info[1].offsetCacheH, nullptr);
        EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 1);
        EXPECT_EQ(vesko::mem::LiveHandles(), live);
    }
}

TEST_F(Containers, EmptyFileOpensWithAnEmptyCache) {
    SInt32 ref = Open("empty", Bytes().header(0).end());
    ASSERT_EQ(ref, 1);
    const VeskoResourceFileInfoStruct& slot = rsrc.info[ref];
    EXPECT_NE(slot.fref, 0);
    EXPECT_EQ(slot.eof, 32);
    EXPECT_EQ(slot.numResources, 0);
    ASSERT_NE(slot.offsetCacheH, nullptr);
    // An empty cache is a real handle of size 0. Null means that there is no cache, which makes a
    // read run a full check first, so the two states must stay distinct.
    EXPECT_EQ(GetHandleSize(slot.offsetCacheH), 0);

    EXPECT_EQ(CloseVeskoResourceFile(ref), 1);
    EXPECT_EQ(VeskoResourceError(), noErr);
    EXPECT_EQ(slot.fref, 0);
    EXPECT_EQ(slot.eof, 0);
    EXPECT_EQ(slot.offsetCacheH, nullptr);
}

TEST_F(Containers, FailedCloseStillFreesTheSlot) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_EQ(ref, 1);
    long live = vesko::mem::LiveHandles();
    // The error is reported but does not stop the cleanup. Keeping the slot would leave the caller
    // with a reference that can be neither used nor reused.
    vesko::files::FailNth(Op::Close, 1, ioErr);
    EXPECT_EQ(CloseVeskoResourceFile(ref), 0);
    EXPECT_EQ(VeskoResourceError(), ioErr);
    EXPECT_EQ(rsrc.info[ref].fref, 0);
    EXPECT_EQ(rsrc.info[ref].offsetCacheH, nullptr);
    // The one handle fewer is the offset cache, the only handle that the open slot held on to.
    EXPECT_EQ(vesko::mem::LiveHandles(), live - 1);
    EXPECT_EQ(Open("three", ThreeRecords()), 1) << "the fork is closed, so it opens for writing again";
}

TEST_F(Containers, SixteenSlotsThenRefusalThenReuse) {
    std::vector<FSSpec> specs;
    // One file more than there are slots. Opening takes the lowest free slot, so file 0 lands in
    // slot 1 and file 15 in slot 16, and specs[16] is the one left over.
    for (int i = 0; i < 17; ++i) specs.push_back(Make("file" + std::to_string(i), Bytes().header(0).end()));
    for (SInt32 i = 0; i < 16; ++i) EXPECT_EQ(OpenVeskoResourceFile(&specs[size_t(i)]), i + 1);
    EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 0);

    // The full table is noticed before the file is touched. That shows in two ways: no Open call
    // is counted after the reset, and lastError keeps the marker value.
    rsrc.lastError = kUntouched;
    vesko::files::Reset();
    EXPECT_EQ(OpenVeskoResourceFile(&specs[16]), 0);
    EXPECT_EQ(VeskoResourceError(), kUntouched);
    EXPECT_EQ(CallCount(Op::Open), 0);

    // Freeing a slot in the middle shows that the search goes by free slots and not by a running
    // count: slot 3 is handed out again while 4 to 16 are still in use.
    EXPECT_EQ(CloseVeskoResourceFile(3), 1);
    EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 3);
    EXPECT_EQ(OpenVeskoResourceFile(&specs[16]), 3);
}

TEST_F(Containers, RefusedArgumentsLeaveLastErrorAlone) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_EQ(ref, 1);
    rsrc.lastError = kUntouched;
    vesko::files::Reset();

    EXPECT_EQ(OpenVeskoResourceFile(nullptr), 0);
    // 0 and 17 are the nearest values on either side of the valid range 1 to 16. These are refused
    // as bad arguments, not as failed operations, so the calls return 0 or null and leave the
    // error of the last real operation in place.
    for (SInt32 bad : {0, 17, -1, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CheckVeskoResourceFile(bad), 0);
        EXPECT_EQ(CloseVeskoResourceFile(bad), 0);
        EXPECT_EQ(FindVeskoResourceOffsetUsingCache(bad, kJob, 0), 0);
        EXPECT_EQ(ReadVeskoResource(bad, kJob, 0), nullptr);
        EXPECT_EQ(VeskoResourceExists(bad, kJob, 0), 0);
        EXPECT_EQ(ClearVeskoResourceOffsetCache(bad), 0);
    }
    // A type of 0 is what the end record carries, so it can't name a resource, and the request is
    // turned down even though the slot is open and valid.
    EXPECT_EQ(FindVeskoResourceOffsetUsingCache(ref, 0, 0), 0);
    EXPECT_EQ(ReadVeskoResource(ref, 0, 0), nullptr);
    EXPECT_EQ(VeskoResourceExists(ref, 0, 0), 0);

    EXPECT_EQ(VeskoResourceError(), kUntouched);
    for (Op op : {Op::Open, Op::Close, Op::Read, Op::SetFPos, Op::GetFPos}) EXPECT_EQ(CallCount(op), 0) << int(op);
    EXPECT_EQ(rsrc.info[ref].numResources, 3);  // the open slot is untouched
}

TEST_F(Containers, OpenReadsEveryRecordHeaderButNoPayload) {
    for (int n : {0, 1, 5}) {
        SCOPED_TRACE(n);
        Bytes b;
        b.header(n);
        // Payloads of 100 bytes and up differ in length, so a payload that was read by mistake
        // would raise the byte count, and a walk that stepped by a fixed distance would miss the
        // next header.
        for (int i = 0; i < n; ++i) b.record(kJob, i, std::string(size_t(100 + i), 'p'));
        FSSpec spec = Make("n" + std::to_string(n), b.end());
        vesko::files::Reset();
        vesko::files::host::ResetCalls();
        SInt32 ref = OpenVeskoResourceFile(&spec);
        ASSERT_NE(ref, 0);
        // One read for the file header, one for each record header and one for the end record, at
        // 16 bytes apiece. For n = 5 that makes 7 reads and 112 bytes, although the payloads alone
        // hold 510.
        EXPECT_EQ(CallCount(Op::Read), n + 2);
        EXPECT_EQ(ByteCount(Op::Read), 16 * (n + 2));
        // Beneath the logical reads: one read of the file, no fstat.
        EXPECT_EQ(vesko::files::host::CallCount(vesko::files::host::Call::Pread), 1);
        EXPECT_EQ(vesko::files::host::CallCount(vesko::files::host::Call::Fstat), 0);
        EXPECT_EQ(rsrc.info[ref].numResources, n);
        CloseVeskoResourceFile(ref);
    }
}

TEST_F(Containers, FailedFileCallsFailTheOpenAndFreeTheSlot) {
    FSSpec spec = Make("three", ThreeRecords());
    // Each kind of call is made to fail in turn. The body accepts two outcomes: a complete open
    // with three cached records, or a refusal that carries ioErr. Anything between, such as an
    // open slot with a partial cache, fails the test.
    for (Op op : {Op::Open, Op::Read, Op::SetFPos, Op::GetFPos, Op::GetEOF}) {
        SCOPED_TRACE(int(op));
        long points = vesko::test::ForEachFileFailure(
            op, ioErr, [] {},
            [&] {
                SInt32 ref = OpenVeskoResourceFile(&spec);
                if (ref != 0) {
                    // Only results that are not examined may fail unnoticed.
                    EXPECT_EQ(VeskoResourceError(), noErr);
                    EXPECT_EQ(CacheOf(ref).size(), 3u);
                    CloseVeskoResourceFile(ref);
                } else {
                    // A failed GetEOF keeps its own code: the file is not
                    // called malformed for want of its length.
                    EXPECT_EQ(VeskoResourceError(), ioErr);
                }
                EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 1);
                EXPECT_EQ(rsrc.info[1].offsetCacheH, nullptr);
            });
        // With no failure point reached, the expectations in the body would have shown nothing
        // about this call.
        EXPECT_GT(points, 0);
    }
}

TEST_F(Containers, FailedAllocationsStillValidate) {
    FSSpec spec = Make("three", ThreeRecords());
    long points = vesko::test::ForEachAllocationFailure([&] {
        vesko::mem::SetMoveOnResize(true);  // stale block pointers show up under ASan
        SInt32 ref = OpenVeskoResourceFile(&spec);
        // The cache only saves time, so an open that can't allocate it still has to validate the
        // file and succeed.
        ASSERT_EQ(ref, 1);
        EXPECT_EQ(VeskoResourceError(), noErr);
        bool cached = rsrc.info[ref].offsetCacheH != nullptr;
        // Without a cache the count is 0 and not 3. Code that loops up to numResources over the
        // cache, as CacheOf does, relies on the count never exceeding the entries that exist.
        EXPECT_EQ(rsrc.info[ref].numResources, cached ? 3 : 0);
        Handle h = ReadVeskoResource(ref, kJob, -5);
        if (h != nullptr) {
            EXPECT_EQ(VeskoResourceError(), noErr);
            EXPECT_EQ(Contents(h), "minus five");
            DisposeHandle(h);
        } else {
            EXPECT_EQ(VeskoResourceError(), memFullErr);
        }
        EXPECT_EQ(CloseVeskoResourceFile(ref), 1);
    });
    EXPECT_GE(points, 2);  // the cache and the payload
}

// A damaged count must not size the cache: the cache is capped by the 16-byte
// records that the file can hold.
TEST_F(Containers, HugeCountDoesNotSizeTheCache) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    long live = vesko::mem::LiveHandles();
    // At 16 bytes an entry, the announced count would ask for nearly 32 GiB. The file is 32 bytes
    // long, so after its header it has room for a single 16-byte record.
    EXPECT_EQ(Open("huge", Bytes().header(0x7FFFFFFF).end()), 0);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr);
    EXPECT_EQ(vesko::mem::LiveHandles(), live);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Linux reports ru_maxrss in KiB, so the bound is 16 MiB. It is the peak of the whole process,
    // which is why only the growth is compared.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024)
        << "peak grew by " << after.ru_maxrss - before.ru_maxrss << " KiB";

    // Damage the count of an open file behind the layer's back: the check
    // fails as before, its cache holds every record it met, and its room is
    // what 92 bytes can hold.
    auto path = Put("three", ThreeRecords());
    FSSpec spec = SpecOf(path);
    SInt32 ref = OpenVeskoResourceFile(&spec);
    ASSERT_NE(ref, 0);
    std::vector<Entry> cached = CacheOf(ref);
    {
        // Opening for both input and output keeps the other bytes, where output alone would
        // truncate the file. The count sits at offset 8 of the file header. The enclosing braces
        // close the stream, so the four bytes reach the file before the check reads it.
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(8);
        f.write("\x7F\xFF\xFF\xFF", 4);
    }
    EXPECT_EQ(CheckVeskoResourceFile(ref), 0);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr);
    ASSERT_NE(rsrc.info[ref].offsetCacheH, nullptr);
    // Worked through for this file: (101 - 16) / 16 = 5 entries of room, though only three records
    // exist. The bound counts the end record and payload bytes as if they were records, so it can
    // be too large but not too small.
    EXPECT_EQ(VeskoResourceOffsetCacheCapacity(rsrc.info[ref].offsetCacheH), (ThreeRecords().size() - 16) / 16);
    EXPECT_EQ(CacheOf(ref), cached);
}

// ---------------------------------------------------------------------------
// Write refusals: reading needs no write access.

TEST_F(Containers, WriteRefusalOpensForReadingOnly) {
    FSSpec spec = Make("three", ThreeRecords());
    struct Case {
        OSErr refusal;
        bool readOnly;  // false: the open fails with the refusal
    } cases[] = {
        {permErr, true}, {afpAccessDenied, true}, {wPrErr, true}, {vLckdErr, true},   {fLckdErr, true},
        {fnfErr, false}, {opWrErr, false},        {ioErr, false}, {wrPermErr, false},
    };
    // Each successful round closes its file again, so the next one can expect slot 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        vesko::files::Reset();
        // Only the first Open fails. For a refusal that concerns writing, a second Open follows
        // and succeeds, which gives the count of 2 below. For the other errors the count stays at
        // 1, because a retry could not help or would hide the reason.
        vesko::files::FailNth(Op::Open, 1, c.refusal);
        SInt32 ref = OpenVeskoResourceFile(&spec);
        if (!c.readOnly) {
            EXPECT_EQ(ref, 0);
            EXPECT_EQ(VeskoResourceError(), c.refusal);
            EXPECT_EQ(CallCount(Op::Open), 1);
            EXPECT_EQ(GetAvailableVeskoResourceFileRef(), 1);
            continue;
        }
        ASSERT_EQ(ref, 1);
        EXPECT_EQ(CallCount(Op::Open), 2);
        Owned h(ReadVeskoResource(ref, kJob, 0));
        ASSERT_TRUE(h);
        EXPECT_EQ(Contents(h.get()), "the job");
        SInt32 count = 4;
        EXPECT_EQ(SetFPos(rsrc.info[ref].fref, fsFromStart, 0), noErr);
        // Proves that the fallback really opened without write permission. A successful read alone
        // would not tell the two modes apart.
        EXPECT_EQ(FSWrite(rsrc.info[ref].fref, &count, "XXXX"), wrPermErr);
        EXPECT_EQ(CloseVeskoResourceFile(ref), 1);
    }
}

// Marks a file immutable for as long as it lives (even root cannot write it).
class Immutable {
public:
    // The attribute is set through the shell, and the single quotes keep a path with spaces in one
    // word. A nonzero status, for example without the needed privilege or on a file system that
    // lacks the attribute, leaves ok_ false and the destructor then does nothing.
    explicit Immutable(std::filesystem::path path) : path_(std::move(path)) {
        ok_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        if (ok_) std::system(("chattr -i '" + path_.string() + "' 2>/dev/null").c_str());
    }
    // A copy would clear the attribute in its own destructor while the first object still counts
    // on it.
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

TEST_F(Containers, ImmutableFileOpensAndReads) {
    auto path = Put("locked", ThreeRecords());
    // Declared in the test body, so the attribute is cleared again before the fixture's directory
    // is destroyed. An immutable file can't be deleted.
    Immutable lock(path);
    if (!lock.ok()) GTEST_SKIP() << "chattr +i is not available here";
    FSSpec spec = SpecOf(path);
    SInt32 ref = OpenVeskoResourceFile(&spec);
    ASSERT_EQ(ref, 1) << VeskoResourceError();
    Owned h(ReadVeskoResource(ref, kLong, 0));
    ASSERT_TRUE(h);
    EXPECT_EQ(Contents(h.get()), "LONG");
    EXPECT_EQ(VeskoResourceExists(ref, kJob, -5), 1);
    EXPECT_EQ(CloseVeskoResourceFile(ref), 1);
}

// ---------------------------------------------------------------------------
// The offset cache

TEST(OffsetCacheOrder, TypesUnsignedThenIdsSigned) {
    // The extreme ids catch a comparison by subtraction: 0x7FFFFFFF minus the lowest SInt32
    // overflows 32 bits and would come out negative. The 'Job ' and 'long' row shows that the type
    // decides before the id is looked at. The type starting with 0xFF would be negative if taken
    // as signed and sort first. Its literal is split because a hex escape would otherwise swallow
    // the letters "aaa" as further digits.
    struct Case {
        ResType t1;
        SInt32 id1;
        ResType t2;
        SInt32 id2;
        int sign;
    } cases[] = {
        {kJob, 0, kJob, 0, 0},
        {kJob, -5, kJob, 0, -1},
        {kJob, 0x7FFFFFFF, kJob, SInt32(0x80000000), 1},
        {kJob, 100, kLong, -100, -1},
        {FourCC("\xFF"
                "aaa"),
         0, FourCC("aaaa"), 0, 1},
        {FourCC("aaab"), 0, FourCC("aaaa"), 0, 1},
    };
    for (const auto& c : cases) {
        SInt32 r = rsrccmp(c.t1, c.id1, c.t2, c.id2);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before
        // comparing. The swapped call must give the opposite sign, or the sort order would depend
        // on which entry comes first.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.t1 << "/" << c.id1 << " vs " << c.t2 << "/" << c.id2;
        SInt32 back = rsrccmp(c.t2, c.id2, c.t1, c.id1);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

// A cache handle filled with the given keys, in order.
Owned CacheWith(const std::vector<std::pair<ResType, SInt32>>& keys) {
    // An entry takes 16 bytes. The keys are stored as given, so the caller has to pass them in the
    // order of rsrccmp for a search to make sense. The offsets 16, 32, 48 and so on are mere
    // placeholders. An empty list gives a valid handle of size 0.
    Owned h(NewZeroedHandle(SInt32(16 * keys.size())));
    VeskoResourceOffsetCacheStruct* e = VeskoResourceOffsetCacheEntries(h.get());
    for (size_t i = 0; i < keys.size(); ++i) e[i] = {keys[i].first, keys[i].second, SInt32(16 + 16 * i), 0};
    return h;
}

TEST(OffsetCacheSearch, ExactAndInsertionResults) {
    Owned five = CacheWith({{kJob, -5}, {kJob, 0}, {kJob, 7}, {kLong, 0}, {kLong, 9}});
    Owned empty = CacheWith({});
    // The exact column is the index of a match or -1. The insertion column is the index at which
    // the key belongs, so ('Job ', 3) gives 2, between ids 0 and 7. A null handle or a type of 0
    // gives -1 even for an insertion, while an empty cache gives 0. In the last row a count of 50
    // is cut down to the five entries that the handle can hold.
    struct Case {
        const char* what;
        Handle h;
        SInt32 n;
        ResType type;
        SInt32 id;
        SInt32 exact, insertion;
    } cases[] = {
        {"null handle", nullptr, 5, kJob, 0, -1, -1},
        {"type 0", five.get(), 5, 0, 0, -1, -1},
        {"empty cache", empty.get(), 0, kJob, 0, -1, 0},
        {"count 0", five.get(), 0, kJob, 0, -1, 0},
        {"before all", five.get(), 5, kJob, -6, -1, 0},
        {"first", five.get(), 5, kJob, -5, 0, 0},
        {"after all", five.get(), 5, FourCC("zzzz"), 0, -1, 5},
        {"last", five.get(), 5, kLong, 9, 4, 4},
        {"middle", five.get(), 5, kJob, 7, 2, 2},
        {"second", five.get(), 5, kJob, 0, 1, 1},
        {"fourth", five.get(), 5, kLong, 0, 3, 3},
        {"between second and third", five.get(), 5, kJob, 3, -1, 2},
        {"between fourth and last", five.get(), 5, kLong, 5, -1, 4},
        {"count beyond the handle's room", five.get(), 50, kLong, 9, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument selects the mode: 1 asks for an exact match, 0 for the insertion
        // index.
        EXPECT_EQ(SearchVeskoResourceOffsetCache(c.n, c.h, c.type, c.id, 1), c.exact);
        EXPECT_EQ(SearchVeskoResourceOffsetCache(c.n, c.h, c.type, c.id, 0), c.insertion);
    }
}

TEST_F(Containers, CacheIsSortedWithOffsetsOfHeaders) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_NE(ref, 0);
    // Offsets: 'long' at 16 (4 bytes), 'Job ' 0 at 36 (7 bytes), 'Job ' -5 at 59.
    EXPECT_EQ(CacheOf(ref), (std::vector<Entry>{{kJob, -5, 59}, {kJob, 0, 36}, {kLong, 0, 16}}));
    EXPECT_EQ(FindVeskoResourceOffsetUsingCache(ref, kJob, 0), 36);
    // An offset of 0 can stand for "not found" because the file header takes the first 16 bytes,
    // so no record can start there.
    EXPECT_EQ(FindVeskoResourceOffsetUsingCache(ref, kJob, 1), 0);
}

TEST_F(Containers, DuplicatesAreCachedLaterFirst) {
    SInt32 ref = Open("dups", Bytes().header(2).record(kJob, 0, "first").record(kJob, 0, "second").end());
    ASSERT_NE(ref, 0);
    // The second record starts at 16 + 16 + 5 = 37. It goes in front of its equal, and the read
    // below shows that the later record is the one delivered.
    EXPECT_EQ(CacheOf(ref), (std::vector<Entry>{{kJob, 0, 37}, {kJob, 0, 16}}));
    Owned h(ReadVeskoResource(ref, kJob, 0));
    ASSERT_TRUE(h);
    EXPECT_EQ(Contents(h.get()), "second");
}

TEST_F(Containers, AddEntryRefusals) {
    SInt32 ref = Open("one", Bytes().header(1).record(kJob, 0, "a").end());
    ASSERT_NE(ref, 0);
    VeskoResourceHeaderStruct header{};
    header.type = kLong;
    VeskoResourceHeaderStruct endRecord{};
    EXPECT_EQ(AddVeskoResourceOffsetCacheEntry(ref, nullptr, 16), 0);
    EXPECT_EQ(AddVeskoResourceOffsetCacheEntry(0, &header, 16), 0);
    EXPECT_EQ(AddVeskoResourceOffsetCacheEntry(ref, &header, 0), 0);
    // The handle was sized for the one record in the file, and adding an entry does not enlarge
    // it. A caller that wants to add must make room first.
    EXPECT_EQ(AddVeskoResourceOffsetCacheEntry(ref, &header, 16), 0) << "the cache is full";
    EXPECT_EQ(CacheOf(ref), (std::vector<Entry>{{kJob, 0, 16}}));

    // Room for one more, as a write would make: a type of 0 still goes nowhere.
    VeskoResourceFileInfoStruct& slot = rsrc.info[ref];
    SetHandleSize(slot.offsetCacheH, 32);
    ASSERT_EQ(MemError(), noErr);
    EXPECT_EQ(AddVeskoResourceOffsetCacheEntry(ref, &endRecord, 99), 0);
    // The rejected end record left the spare entry unused, so there is still room for this one. It
    // goes behind 'Job ' because 'long' is the greater type.
    EXPECT_EQ(AddVeskoResourceOffsetCacheEntry(ref, &header, 99), 2);
    EXPECT_EQ(CacheOf(ref), (std::vector<Entry>{{kJob, 0, 16}, {kLong, 0, 99}}));

    // Clearing drops the count together with the handle, so nothing can index into a cache that is
    // gone. Clearing a slot that has no cache also succeeds, as the last line of the test shows.
    ASSERT_EQ(ClearVeskoResourceOffsetCache(ref), 1);
    EXPECT_EQ(slot.offsetCacheH, nullptr);
    EXPECT_EQ(slot.numResources, 0);
    EXPECT_EQ(AddVeskoResourceOffsetCacheEntry(ref, &header, 99), 0) << "no cache";
    EXPECT_EQ(ClearVeskoResourceOffsetCache(ref), 1);
}

// ---------------------------------------------------------------------------
// Reading and testing

TEST_F(Containers, ReadsPayloadsByTypeAndId) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_NE(ref, 0);
    // Two of the records share the id 0 and two share the type 'Job ', so a lookup that matched on
    // only one of the two keys would return a wrong payload.
    struct Case {
        ResType type;
        SInt32 id;
        const char* payload;
    } cases[] = {{kLong, 0, "LONG"}, {kJob, 0, "the job"}, {kJob, -5, "minus five"}};
    for (const auto& c : cases) {
        Owned h(ReadVeskoResource(ref, c.type, c.id));
        ASSERT_TRUE(h) << c.payload;
        EXPECT_EQ(VeskoResourceError(), noErr);
        EXPECT_EQ(Contents(h.get()), c.payload);
        EXPECT_FALSE(HandleIsLocked(h.get()));
        EXPECT_EQ(VeskoResourceExists(ref, c.type, c.id), 1);
        EXPECT_EQ(VeskoResourceError(), noErr);
    }
}

TEST_F(Containers, ReadOfLengthZeroGivesAnEmptyHandle) {
    SInt32 ref = Open("zero", Bytes().header(2).record(kJob, 0, "").record(kLong, 0, "abcd").end());
    ASSERT_NE(ref, 0);
    Owned h(ReadVeskoResource(ref, kJob, 0));
    ASSERT_TRUE(h);
    // Length 0 is a found resource with a valid handle. Callers can therefore tell it from a
    // missing one, for which the result is null.
    EXPECT_EQ(GetHandleSize(h.get()), 0);
    EXPECT_EQ(VeskoResourceError(), noErr);
    EXPECT_EQ(VeskoResourceExists(ref, kJob, 0), 1);
}

TEST_F(Containers, MissingResource) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_NE(ref, 0);
    vesko::files::Reset();
    // A miss in the cache does not settle the matter for a read: it walks the file from the start
    // before it reports not found, which accounts for the five reads.
    EXPECT_EQ(ReadVeskoResource(ref, kJob, 1), nullptr);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceNotFoundErr);
    EXPECT_EQ(CallCount(Op::Read), 5) << "the file header, three records and the end record";

    vesko::files::Reset();
    // The test for existence accepts the cache's answer. An absent resource is an ordinary result
    // here and sets noErr, unlike the read above.
    EXPECT_EQ(VeskoResourceExists(ref, kJob, 1), 0);
    EXPECT_EQ(VeskoResourceError(), noErr);
    EXPECT_EQ(CallCount(Op::Read), 0) << "a test never walks from the first record";
}

TEST_F(Containers, TwoReadsGiveIndependentHandles) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_NE(ref, 0);
    Owned a(ReadVeskoResource(ref, kJob, 0));
    Owned b(ReadVeskoResource(ref, kJob, 0));
    ASSERT_TRUE(a && b);
    // Each caller owns its handle and disposes of it, so handing out a shared one would lead to a
    // double disposal.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(Contents(a.get()), Contents(b.get()));
    (*a)[0] = 'X';
    EXPECT_EQ(Contents(b.get()), "the job");
}

TEST_F(Containers, CachedReadCostsThreeReads) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_NE(ref, 0);
    vesko::files::Reset();
    vesko::files::host::ResetCalls();
    Owned h(ReadVeskoResource(ref, kJob, -5));  // the last record
    ASSERT_TRUE(h);
    EXPECT_EQ(CallCount(Op::Read), 3);
    // The file header, the record header and the 10 bytes of "minus five", 42 bytes in three
    // reads. The records before it are skipped thanks to the cached offset, and beneath the three
    // logical reads the host is asked only once.
    EXPECT_EQ(ByteCount(Op::Read), 16 + 16 + 10);
    EXPECT_EQ(vesko::files::host::CallCount(vesko::files::host::Call::Pread), 1);
    EXPECT_EQ(vesko::files::host::CallCount(vesko::files::host::Call::Fstat), 0);
}

TEST_F(Containers, ReadWithoutCacheRebuildsItFirst) {
    SInt32 ref = Open("three", ThreeRecords());
    ASSERT_NE(ref, 0);
    std::vector<Entry> built = CacheOf(ref);
    ASSERT_EQ(ClearVeskoResourceOffsetCache(ref), 1);
    ASSERT_EQ(rsrc.info[ref].offsetCacheH, nullptr);

    vesko::files::Reset();
    Owned h(ReadVeskoResource(ref, kJob, -5));
    ASSERT_TRUE(h);
    EXPECT_EQ(Contents(h.get()), "minus five");
    EXPECT_EQ(CacheOf(ref), built);
    // The five reads of the check are the file header, three record headers and the end record.
    // The three after them are the same as for a slot whose cache was there from the start.
    EXPECT_EQ(CallCount(Op::Read), 5 + 3) << "a full check, then a cached read";
}

// Records changed on disk behind the layer's back: the walks stay bounded
// by the header's count and report what they meet.
TEST_F(Containers, WalksOverChangedFiles) {
    // 'long' 0 at 16 and 'abcd' 0 at 36, each with 4 payload bytes.
    auto path = Put("two", Bytes().header(2).record(kLong, 0, "1234").record(FourCC("abcd"), 0, "5678").end());
    FSSpec spec = SpecOf(path);
    SInt32 ref = OpenVeskoResourceFile(&spec);
    ASSERT_NE(ref, 0);
    auto rewrite = [&](const Bytes& b) {
        // The size must not change, because the slot keeps the eof and the offsets from the time
        // of the open. With 16 + 20 + 20 + 16 = 72 bytes, the cached offsets 16 and 36 still point
        // at record headers. A failed ASSERT leaves only this lambda.
        ASSERT_EQ(b.size(), 72);
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.write(reinterpret_cast<const char*>(b.bytes().data()), b.size());
    };

    // A count of 1 over two records: reading an uncached resource walks
    // numResources + 1 headers and stops without meeting the end record.
    rewrite(Bytes().header(1).record(kLong, 0, "1234").record(FourCC("abcd"), 0, "5678").end());
    vesko::files::Reset();
    // 'Job ' is not cached, so the read walks from the start: the file header, then 1 + 1 record
    // headers, three reads in all. The last header is still a record where the end record was due,
    // so the file is reported as malformed, not the resource as missing.
    EXPECT_EQ(ReadVeskoResource(ref, kJob, 0), nullptr);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr);
    EXPECT_EQ(CallCount(Op::Read), 3);

    // The cached 'abcd' record replaced by another type, then the end record.
    rewrite(Bytes().header(2).record(kLong, 0, "1234").record(FourCC("wxyz"), 0, "5678").end());
    // The stale cache still has an entry for 'abcd' at 36, but the header there no longer matches.
    // That disagreement sets the not-found error, whereas a plain miss in the cache leaves noErr.
    EXPECT_EQ(VeskoResourceExists(ref, FourCC("abcd"), 0), 0);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceNotFoundErr);
    EXPECT_EQ(ReadVeskoResource(ref, FourCC("abcd"), 0), nullptr);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceNotFoundErr);

    // A payload grown past the slot's eof.
    rewrite(Bytes().header(2).record(kLong, 0, "1234").recordHeader(FourCC("abcd"), 0, 40).raw("5678").end());
    // The payload starts at 36 + 16 = 52, and 40 bytes from there would end at 92, beyond the 72
    // bytes known to the slot. The existence test applies the same limit although it returns no
    // payload.
    EXPECT_EQ(ReadVeskoResource(ref, FourCC("abcd"), 0), nullptr);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr);
    EXPECT_EQ(VeskoResourceExists(ref, FourCC("abcd"), 0), 0);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr);

    // A damaged version.
    rewrite(Bytes().header(2, 7).record(kLong, 0, "1234").record(FourCC("abcd"), 0, "5678").end());
    // 'long' itself is unchanged and cached, so the error shows that the file header is checked
    // again on each of these calls and not just at the open.
    EXPECT_EQ(ReadVeskoResource(ref, kLong, 0), nullptr);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr);
    EXPECT_EQ(VeskoResourceExists(ref, kLong, 0), 0);
    EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr);
}

TEST_F(Containers, FailedReadsPassTheHostErrorOn) {
    FSSpec spec = Make("three", ThreeRecords());
    SInt32 ref = OpenVeskoResourceFile(&spec);
    ASSERT_EQ(ref, 1);
    for (Op op : {Op::Read, Op::SetFPos, Op::GetFPos}) {
        SCOPED_TRACE(int(op));
        vesko::test::ForEachFileFailure(
            op, ioErr, [] {},
            [&] {
                Owned h(ReadVeskoResource(ref, kJob, 0));
                // Some positions can fail without a trace because the result of the call is not
                // examined. In that case the payload has to be complete and correct.
                if (VeskoResourceError() == noErr) {
                    ASSERT_TRUE(h);
                    EXPECT_EQ(Contents(h.get()), "the job");
                    return;
                }
                EXPECT_EQ(VeskoResourceError(), ioErr);
                // Only a failed payload read gives a handle, with no stray bytes.
                if (h) {
                    // The handle already has the full 7 bytes when the payload read fails. They
                    // must be zero, so that a caller who ignores the error does not see leftover
                    // memory.
                    EXPECT_EQ(Contents(h.get()), std::string(7, '\0'));
                }
            });
        vesko::test::ForEachFileFailure(
            op, ioErr, [] {},
            [&] {
                // On an error the returned value is left unchecked. Callers have to look at the
                // error before they take a 0 for an absent resource.
                SInt32 found = VeskoResourceExists(ref, kJob, 0);
                if (VeskoResourceError() == noErr) {
                    EXPECT_EQ(found, 1);
                } else {
                    EXPECT_EQ(VeskoResourceError(), ioErr);
                }
            });
    }
    EXPECT_EQ(CacheOf(ref).size(), 3u) << "reading never touches the cache";
}

}  // namespace
