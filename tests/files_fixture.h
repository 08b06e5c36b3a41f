// A temporary folder seen through the File Manager, with small helpers for
// the File Manager tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/Files.h"
#include "tests/support/TestSupport.h"
#include "platform/files/FilesTestAids.h"

namespace vesko::test {

// ---- AppleDouble sidecar images ------------------------------------------

inline std::string Be32(UInt32 v) {
    // Highest byte first, whatever the host's order: 0x00051607 becomes 00 05 16 07.
    std::string s(4, '\0');
    StoreBE<UInt32>(s.data(), v);
    return s;
}

// One entry before it is placed: MakeSidecar works out its offset and length, so a test gives just
// the id and the content.
struct RawEntry {
    UInt32 id;
    std::string bytes;
};

// A sidecar with the given entries, their bytes in the order given, after an
// optional gap.
inline std::string MakeSidecar(const std::vector<RawEntry>& entries, const std::string& filler = std::string(16, '\0'),
                               std::size_t gap = 0) {
    // Magic number and version of AppleDouble, then the filler, which must be 16 bytes long for
    // the offsets below to be right.
    std::string head = Be32(0x00051607) + Be32(0x00020000) + filler;
    head += char(entries.size() >> 8);
    head += char(entries.size() & 0xFF);
    // The header takes 4 + 4 + 16 + 2 = 26 bytes and each table row 12. With two entries and no
    // gap the data starts at 50; if the first has 32 bytes, the second starts at 82.
    std::size_t at = 26 + 12 * entries.size() + gap;
    std::string body(gap, '\0');
    for (const auto& e : entries) {
        head += Be32(e.id) + Be32(UInt32(at)) + Be32(UInt32(e.bytes.size()));
        body += e.bytes;
        at += e.bytes.size();
    }
    return head + body;
}

inline std::string FInfoBytes(const char* type, const char* creator, UInt16 flags) {
    // Type at 0, creator at 4 and flags at 8; the remaining bytes stay zero. Both codes must have
    // at least four characters.
    std::string s(32, '\0');
    std::memcpy(s.data(), type, 4);
    std::memcpy(s.data() + 4, creator, 4);
    StoreBE<UInt16>(s.data() + 8, flags);
    return s;
}

class FilesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first: vRef and dirID must be asked for afterwards to belong to the
        // state this test runs in.
        vesko::files::Reset();
        FSSpec spec = SpecOfPath(tmp.path());
        vRef = spec.vRefNum;
        dirID = DirIdOfPath(tmp.path());
    }
    void TearDown() override { vesko::files::Reset(); }

    // A length-prefixed copy of `s` (Mac Roman bytes as given).
    static std::vector<unsigned char> P(const std::string& s) {
        // Always 256 bytes, a whole Str255, because callers copy it in full.
        std::vector<unsigned char> p(256, 0);
        p[0] = static_cast<unsigned char>(s.size());
        std::memcpy(p.data() + 1, s.data(), s.size() < 255 ? s.size() : 255);
        return p;
    }
    static std::string NameOf(const FSSpec& spec) {
        return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
    }

    // The FSSpec of `name` (Mac Roman) in the temporary folder.
    FSSpec Spec(const std::string& name) const {
        FSSpec spec{};
        OSErr e = FSMakeFSSpec(vRef, dirID, P(name).data(), &spec);
        // fnfErr is accepted because the FSSpec is filled for a missing item as well, which is how
        // tests name a file to be created.
        EXPECT_TRUE(e == noErr || e == fnfErr) << name << ": " << e;
        return spec;
    }
    static FSSpec SpecOfPath(const std::filesystem::path& path) {
        FSRef ref;
        FSSpec spec{};
        // Goes through an FSRef, so the item must exist.
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr) << path;
        return spec;
    }
    static SInt32 DirIdOfPath(const std::filesystem::path& path) {
        FSRef ref;
        FSCatalogInfo info{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
        EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr) << path;
        // The node number of a folder is what the older calls take as its ioDirID.
        return SInt32(info.nodeID);
    }
    // The host path an FSSpec names; for a missing item, its folder's path
    // and the name in UTF-8.
    static std::string PathOf(const FSSpec& spec) {
        FSRef ref;
        UInt8 path[4096];
        if (FSpMakeFSRef(&spec, &ref) == noErr) {
            EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
            return reinterpret_cast<const char*>(path);
        }
        // A missing item has no FSRef. With no name given, the parent's number leads to the folder
        // itself, whose path is then extended.
        FSSpec folder{};
        EXPECT_EQ(FSMakeFSSpec(spec.vRefNum, spec.parID, nullptr, &folder), noErr);
        EXPECT_EQ(FSpMakeFSRef(&folder, &ref), noErr);
        EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
        char name[256];
        vesko::files::MacRomanToUtf8(spec.name + 1, spec.name[0], name, sizeof name);
        return std::string(reinterpret_cast<const char*>(path)) + "/" + name;
    }

    void WriteFile(const std::string& rel, const std::string& bytes) const {
        // Does not make folders: those in `rel` must exist.
        std::ofstream(tmp / rel, std::ios::binary | std::ios::trunc) << bytes;
    }
    void AppendFile(const std::string& rel, const std::string& bytes) const {
        std::ofstream(tmp / rel, std::ios::binary | std::ios::app) << bytes;
    }
    std::string ReadFile(const std::string& rel) const {
        // A missing file gives an empty string, just as an empty file does, so existence has to be
        // checked separately.
        std::ifstream in(tmp / rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    SInt16 Open(const std::string& name, SInt8 permission) const {
        FSSpec spec = Spec(name);
        // Stays 0 when opening fails; otherwise the caller has to close the path.
        SInt16 ref = 0;
        EXPECT_EQ(FSpOpenDF(&spec, permission, &ref), noErr) << name;
        return ref;
    }
    static std::size_t OpenDescriptors() {
        std::size_t n = 0;
        // Includes the descriptor used to read the folder, so compare two counts rather than rely
        // on one.
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }

    TempDir tmp;
    // Both numbers are valid once SetUp has run.
    SInt16 vRef = 0;
    SInt32 dirID = 0;
};

}  // namespace vesko::test
