/*
 * Reads the size out of PNG bytes, makes and removes a temporary folder, and turns a path into an
 * FSSpec through its parent folder's reference. A failed step of the path conversion is recorded
 * as a test failure and not returned.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <random>

#include "platform/files/Files.h"

namespace vesko::test {

std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes) {
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of type, the width
    // at 16 and the height at 20.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    const auto word = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {word(16), word(20)};
}

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("vesko-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::error_code ec;
        // False for a name that exists already, so only a folder made here is kept and later
        // removed.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

FSSpec PathToFSSpec(const std::filesystem::path& path) {
    FSSpec spec{};
    FSRef folder;
    std::string parent = path.parent_path().string();
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(parent.c_str()), &folder, nullptr), noErr) << parent;
    FSCatalogInfo info{};
    EXPECT_EQ(FSGetCatalogInfo(&folder, kFSCatInfoVolume | kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
    std::string name = path.filename().string();
    unsigned char pname[256];
    std::size_t len = 0;
    EXPECT_TRUE(vesko::files::Utf8ToMacRoman(name.data(), name.size(), pname + 1, 255, &len)) << name;
    // A Pascal string: the length byte comes first, the text from pname + 1.
    pname[0] = static_cast<unsigned char>(len);
    OSErr err = FSMakeFSSpec(info.volume, SInt32(info.nodeID), pname, &spec);
    EXPECT_TRUE(err == noErr || err == fnfErr) << path << ": " << err;
    return spec;
}

}  // namespace vesko::test
