// Shared test aids: a temporary folder, and the "fail the Nth call until
// nothing fails" loops for memory and file faults.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform/files/FilesTestAids.h"
#include "platform/files/HostIOTestAids.h"
#include "platform/memory/MemoryTestAids.h"
#include "library/jobs/Jobs.h"

namespace vesko::test {

// The width and height in a PNG's IHDR chunk; {0, 0} for bytes that are not
// a PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes);

// ---- Owning wrappers (CF objects: vesko::cf::Owned) -------------------------

struct HandleDisposer {
    void operator()(Handle h) const { DisposeHandle(h); }
};
// A handle disposed of when it goes.
using OwnedHandle = std::unique_ptr<char*, HandleDisposer>;

struct JobDisposer {
    void operator()(JobHandle job) const { DisposeJobHandle(job); }
};
// A job handle disposed of (with everything it holds) when it goes.
using OwnedJob = std::unique_ptr<JobStruct*, JobDisposer>;

// ---- Files ------------------------------------------------------------------

// The FSSpec of `path`, whose folder must exist (the item need not); the
// name is the UTF-8 leaf in Mac Roman.
FSSpec PathToFSSpec(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs `attempt()` with the Nth allocation or growth failing, for N = 1, 2,
// ... until a run that needed fewer than N allocations (no failure was
// injected). `attempt` performs the operation, checks its result and frees
// what it made; the loop checks that every run leaves no handle behind.
// Gives the number of failure points visited.
template <typename F>
long ForEachAllocationFailure(F&& attempt, long limit = 100000) {
    long n = 1;
    for (; n <= limit; ++n) {
        vesko::mem::ScopedFaults restore;
        long live = vesko::mem::LiveHandles();
        long before = vesko::mem::AllocationCount();
        vesko::mem::FailAt(n);
        attempt();
        long used = vesko::mem::AllocationCount() - before;
        vesko::mem::FailAt(0);
        EXPECT_EQ(vesko::mem::LiveHandles(), live) << "handles leaked with allocation " << n << " failing";
        if (used < n) break;
    }
    EXPECT_LE(n, limit) << "operation never ran without an injected failure";
    return n - 1;
}

// The same for one kind of file call: the Nth call of `op` fails with `code`.
// `prepare()` runs before each attempt (outside the counted window), so each
// run starts from the same files.
template <typename P, typename F>
long ForEachFileFailure(vesko::files::Op op, OSErr code, P&& prepare, F&& attempt, long limit = 100000) {
    long n = 1;
    for (; n <= limit; ++n) {
        prepare();
        long live = vesko::mem::LiveHandles();
        vesko::files::Reset();
        vesko::files::FailNth(op, n, code);
        attempt();
        long used = vesko::files::CallCount(op);
        vesko::files::Reset();
        EXPECT_EQ(vesko::mem::LiveHandles(), live) << "handles leaked with call " << n << " failing";
        if (used < n) break;
    }
    EXPECT_LE(n, limit) << "operation never ran without an injected failure";
    return n - 1;
}

// The same for one kind of host call under the File Manager (HostIO.h): the
// Nth call of `call` fails with errno `err`. `attempt(n)` gets the failure
// point, so its checks can name it.
template <typename P, typename F>
long ForEachHostCallFailure(vesko::files::host::Call call, int err, P&& prepare, F&& attempt, long limit = 100000) {
    namespace host = vesko::files::host;
    long n = 1;
    for (; n <= limit; ++n) {
        prepare();
        long live = vesko::mem::LiveHandles();
        host::ResetCalls();
        host::FailCall(call, n, err);
        attempt(n);
        long used = host::CallCount(call);
        host::ResetCalls();
        EXPECT_EQ(vesko::mem::LiveHandles(), live)
            << "handles leaked with " << host::CallName(call) << " " << n << " failing";
        if (used < n) break;
    }
    EXPECT_LE(n, limit) << "operation never ran without an injected failure";
    return n - 1;
}

}  // namespace vesko::test
