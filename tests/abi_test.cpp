// The sealed C interface of libvesko: the shared library exports exactly the
// symbols of libvesko.map, every procedure of the public headers among them,
// and no C++ exception leaves a procedure of the platform layer: with the
// program's allocator throwing at every point, each call gives its result or
// its failure result, and leaks neither descriptors nor handles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/files/Files.h"
#include "platform/memory/Memory.h"
#include "tests/files_fixture.h"
#include "tests/support/TestSupport.h"
#include "platform/cf/CFTestAids.h"
#include "platform/memory/MemoryTestAids.h"

namespace fs = std::filesystem;

// The replaced operators below pair malloc with free; the compiler's check
// of new/delete pairs does not see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// ---- An allocator that throws on request -----------------------------------

namespace {

long gThrowAt = 0;  // the allocation (counting from 1) that throws; 0 for none
long gAllocations = 0;
bool gArmed = false;  // only the calls under test count

}  // namespace

void* operator new(std::size_t n) {
    if (gArmed && gThrowAt != 0 && ++gAllocations == gThrowAt) throw std::bad_alloc();
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs `call()` (a call of the library) with the allocator armed.
template <typename F>
auto Armed(F&& call) {
    gArmed = true;
    auto result = call();
    gArmed = false;
    return result;
}
template <typename F>
void ArmedVoid(F&& call) {
    gArmed = true;
    call();
    gArmed = false;
}

// Runs `attempt` with the Nth allocation of the standard library throwing,
// for N = 1, 2, ... until a run in which none threw. Gives the number of
// failure points.
long ForEachThrowingAllocation(const std::function<void(long)>& attempt, long limit = 100000) {
    long n = 1;
    for (; n <= limit; ++n) {
        gAllocations = 0;
        gThrowAt = n;
        attempt(n);
        bool threw = gAllocations >= n;
        gThrowAt = 0;
        gArmed = false;
        if (!threw) break;
    }
    EXPECT_LE(n, limit);
    return n - 1;
}

// ---- The export list -------------------------------------------------------

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Run(const std::string& command) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
}

struct ExportList {
    std::set<std::string> c;    // C names
    std::set<std::string> cxx;  // demangled C++ signatures
};

// The names of libvesko.map.
ExportList ReadMap(const fs::path& path) {
    ExportList list;
    std::istringstream in(Slurp(path));
    std::string line;
    std::set<std::string>* into = nullptr;
    while (std::getline(in, line)) {
        if (line.find("extern \"C\" {") != std::string::npos)
            into = &list.c;
        else if (line.find("extern \"C++\" {") != std::string::npos)
            into = &list.cxx;
        else if (line.find("};") != std::string::npos)
            into = nullptr;
        else if (into != nullptr) {
            std::smatch m;
            static const std::regex quoted(R"re(^\s*"(.*)";\s*$)re"), plain(R"(^\s*([A-Za-z_]\w*);\s*$)");
            if (std::regex_match(line, m, quoted) || std::regex_match(line, m, plain)) into->insert(m[1]);
        }
    }
    return list;
}

// The SONAME line of a shared library's dynamic section.
std::string Soname(const fs::path& lib) { return Run("objdump -p '" + lib.string() + "' | grep SONAME"); }

// What the shared library exports.
ExportList Exported(const fs::path& lib) {
    ExportList list;
    std::istringstream raw(Run("nm -D --defined-only '" + lib.string() + "'"));
    std::istringstream demangled(Run("nm -D -C --defined-only '" + lib.string() + "'"));
    std::string a, b;
    while (std::getline(raw, a) && std::getline(demangled, b)) {
        // "ADDRESS TYPE NAME"
        std::string name = a.substr(a.find(' ', a.find(' ') + 1) + 1);
        std::string shown = b.substr(b.find(' ', b.find(' ') + 1) + 1);
        if (name.rfind("_Z", 0) == 0)
            list.cxx.insert(shown);
        else
            list.c.insert(name);
    }
    return list;
}

// Every name declared with C linkage and VESKO_API in the library's headers
// (platform/ and library/): those of the test aids (*TestAids.h), or those of
// every other header.
std::set<std::string> DeclaredCNames(bool testAids) {
    std::set<std::string> names;
    static const std::regex function(R"(^VESKO_API\s+[^(]*?\b([A-Za-z_]\w*)\s*\()");
    static const std::regex data(R"(^VESKO_API\s+extern\s+[^;]*?\b([A-Za-z_]\w*)\s*;)");
    for (const char* dir : {"platform", "library"}) {
        for (auto& e : fs::recursive_directory_iterator(fs::path(VESKO_SOURCE_DIR) / dir)) {
            if (e.path().extension() != ".h") continue;
            if (e.path().filename().string().ends_with("TestAids.h") != testAids) continue;
            std::istringstream in(Slurp(e.path()));
            std::string line;
            bool inC = false;
            while (std::getline(in, line)) {
                if (line.rfind("extern \"C\" {", 0) == 0)
                    inC = true;
                else if (line.rfind("}  // extern \"C\"", 0) == 0)
                    inC = false;
                std::smatch m;
                if (inC && (std::regex_search(line, m, data) || std::regex_search(line, m, function)))
                    names.insert(m[1]);
            }
        }
    }
    return names;
}

// The library that is installed exports exactly libvesko.map, which is the
// C interface of the headers; the test build's copy under lib/testhooks/
// exports the test hooks of libvesko-testhooks.map besides, and those are
// exactly the C names of the test aids' headers.
TEST(ExportedSymbols, AreExactlyTheListAndTheListIsTheInterface) {
    const fs::path lib = fs::path(VESKO_BINARY_DIR) / "lib" / "libvesko.so";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    ExportList listed = ReadMap(fs::path(VESKO_SOURCE_DIR) / "libvesko.map");
    ExportList exported = Exported(lib);
    ASSERT_FALSE(listed.c.empty());
    EXPECT_EQ(exported.c, listed.c);
    EXPECT_EQ(exported.cxx, listed.cxx);

    std::set<std::string> declared = DeclaredCNames(false);
    for (const auto& name : declared) EXPECT_TRUE(listed.c.count(name)) << name << " is declared but not exported";
    for (const auto& name : listed.c) EXPECT_TRUE(declared.count(name)) << name << " is exported but not declared";
}

TEST(ExportedSymbols, TestHooksOnlyInTheTestBuildsCopy) {
    const fs::path lib = fs::path(VESKO_BINARY_DIR) / "lib" / "testhooks" / "libvesko.so";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    ExportList listed = ReadMap(fs::path(VESKO_SOURCE_DIR) / "libvesko.map");
    ExportList hooks = ReadMap(fs::path(VESKO_SOURCE_DIR) / "libvesko-testhooks.map");
    ASSERT_FALSE(hooks.c.empty());
    EXPECT_TRUE(hooks.cxx.empty());
    EXPECT_EQ(hooks.c, DeclaredCNames(true)) << "libvesko-testhooks.map is not the C names of the *TestAids.h headers";
    for (const auto& name : hooks.c)
        EXPECT_FALSE(listed.c.count(name)) << "the test hook " << name << " is in libvesko.map";

    ExportList expected = listed;
    expected.c.insert(hooks.c.begin(), hooks.c.end());
    ExportList exported = Exported(lib);
    EXPECT_EQ(exported.c, expected.c);
    EXPECT_EQ(exported.cxx, expected.cxx);
    // One library in two builds: the same SONAME.
    EXPECT_EQ(Soname(lib), Soname(fs::path(VESKO_BINARY_DIR) / "lib" / "libvesko.so"));
}

// ---- No exception leaves the platform layer --------------------------------

class ThrowingAllocatorTest : public vesko::test::FilesFixture {};

TEST_F(ThrowingAllocatorTest, FileCallsGiveMemFullErrAndLeaveNothingHalfMade) {
    const std::size_t descriptors = OpenDescriptors();
    bool failed = false;
    long points = ForEachThrowingAllocation([&](long n) {
        // A folder of its own, so the catalog meets new names on every run:
        // "new" is created, "old" has a sidecar in another order, which is
        // rewritten when its resource fork is opened for writing.
        const std::string folder = "run" + std::to_string(n);
        fs::create_directory(tmp / folder);
        WriteFile(folder + "/old", "data");
        WriteFile(folder + "/._old",
                  vesko::test::MakeSidecar({{2, "fork"}, {9, vesko::test::FInfoBytes("Job ", "VSKO", 0)}}));

        FSSpec created{}, old{};
        SInt16 ref = 0;
        auto newName = P(":" + folder + ":new");
        auto oldName = P(":" + folder + ":old");
        OSErr e = Armed([&] { return FSMakeFSSpec(vRef, dirID, newName.data(), &created); });
        if (e == fnfErr) e = Armed([&] { return FSpCreate(&created, FourCC("VSKO"), FourCC("Job "), smSystemScript); });
        if (e == noErr) e = Armed([&] { return FSMakeFSSpec(vRef, dirID, oldName.data(), &old); });
        if (e == noErr) e = Armed([&] { return FSpOpenRF(&old, fsRdWrPerm, &ref); });
        if (e == noErr) {
            SInt32 count = 4;
            e = Armed([&] { return FSWrite(ref, &count, "fork"); });
            OSErr c = Armed([&] { return FSClose(ref); });
            if (e == noErr) e = c;
        }
        FInfo info{FourCC("TEXT"), FourCC("ttxt"), 0, {0, 0}, 0};
        if (e == noErr) e = Armed([&] { return FSpSetFInfo(&old, &info); });
        if (e == noErr) e = Armed([&] { return FSpGetFInfo(&old, &info); });
        EXPECT_TRUE(e == noErr || e == memFullErr) << "allocation " << n << ": " << e;
        failed = failed || e == memFullErr;
        EXPECT_EQ(OpenDescriptors(), descriptors) << "allocation " << n;
        // The documents and their sidecars: no spare file stays, and a new
        // document has its sidecar or is not there.
        for (auto& entry : fs::directory_iterator(tmp / folder)) {
            std::string leaf = entry.path().filename().string();
            EXPECT_TRUE(leaf == "new" || leaf == "._new" || leaf == "old" || leaf == "._old")
                << leaf << " left with allocation " << n;
        }
        EXPECT_EQ(fs::exists(tmp / folder / "new"), fs::exists(tmp / folder / "._new")) << "allocation " << n;
        EXPECT_TRUE(fs::exists(tmp / folder / "._old")) << "allocation " << n;
    });
    EXPECT_GT(points, 0);
    EXPECT_TRUE(failed) << "no allocation failure reached a result";
}

TEST(ThrowingAllocator, CoreFoundationAndMemoryGiveTheirFailureResults) {
    CFStringRef uuidText = CFSTR("6D8B4B0C-1A64-4C4B-9E3B-2F1F47D0C8A1");  // constants live on
    const long objects = VeskoCFLiveObjects();
    const long handles = vesko::mem::LiveHandles();
    long points = ForEachThrowingAllocation([&](long n) {
        CFStringRef s =
            Armed([] { return CFStringCreateWithCString(nullptr, "Caf\xc3\xa9 au lait", kCFStringEncodingUTF8); });
        CFMutableDictionaryRef d = Armed([] {
            return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
        });
        CFMutableArrayRef a = Armed([] { return CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks); });
        CFUUIDRef u = Armed([&] { return CFUUIDCreateFromString(nullptr, uuidText); });
        CFStringRef us = u != nullptr ? Armed([&] { return CFUUIDCreateString(nullptr, u); }) : nullptr;
        if (d != nullptr && s != nullptr) ArmedVoid([&] { CFDictionarySetValue(d, s, s); });
        if (a != nullptr && s != nullptr) ArmedVoid([&] { CFArrayAppendValue(a, s); });
        const void* items[] = {s, uuidText};
        CFArrayRef fixed =
            s != nullptr ? Armed([&] { return CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks); }) : nullptr;
        Handle h = Armed([] { return NewHandle(16); });
        if (s != nullptr) {
            char buf[64];
            EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
            EXPECT_STREQ(buf, "Caf\xc3\xa9 au lait") << "allocation " << n;
        }
        if (d != nullptr) {
            EXPECT_LE(CFDictionaryGetCount(d), 1) << "allocation " << n;
        }
        if (h == nullptr) {
            EXPECT_EQ(MemError(), memFullErr) << "allocation " << n;
        } else {
            DisposeHandle(h);
        }
        if (fixed != nullptr) {
            EXPECT_EQ(CFArrayGetCount(fixed), 2) << "allocation " << n;
        }
        for (CFTypeRef o : {CFTypeRef(s), CFTypeRef(d), CFTypeRef(a), CFTypeRef(u), CFTypeRef(us), CFTypeRef(fixed)})
            if (o != nullptr) CFRelease(o);
        EXPECT_EQ(VeskoCFLiveObjects(), objects) << "allocation " << n;
        EXPECT_EQ(vesko::mem::LiveHandles(), handles) << "allocation " << n;
        gThrowAt = n;
    });
    EXPECT_GT(points, 0);
}

}  // namespace
