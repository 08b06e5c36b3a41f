// Test aids over container files: building and parsing images of the format
// independently of the library, naming Linux paths as FSSpecs, and reading
// back every resource a file holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "library/VeskoResources.h"
#include "tests/support/TestSupport.h"
#include "platform/files/FilesTestAids.h"
#include "tests/support/ContainerImage.h"

namespace vesko::test {

using Bytes = std::vector<uint8_t>;
using Key = std::pair<ResType, SInt32>;
using Record = std::pair<Key, Bytes>;
using Resources = std::map<Key, Bytes>;

inline Bytes ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The FSSpec of a path whose folder exists (the file itself need not).
inline FSSpec SpecFor(const std::filesystem::path& p) { return PathToFSSpec(p); }

// A container image: header, the records in order, the end record.
inline Bytes MakeImage(const std::vector<Record>& records, UInt32 headerFlags = 0) {
    ContainerImage image;
    image.header(SInt32(records.size()), 0, headerFlags);
    for (const auto& [key, payload] : records) image.record(key.first, key.second, payload);
    return image.end().bytes();
}

// An image as the test reads it: the header's count and the records up to
// the end record, in file order; nullopt when the records run off the end.
struct Image {
    SInt32 count = 0;
    UInt32 flags = 0;
    std::vector<Record> records;
    size_t end = 0;  // offset just past the end record
};

inline std::optional<Image> ParseImage(const Bytes& b) {
    if (b.size() < 16) return std::nullopt;
    Image image;
    image.flags = LoadBE<UInt32>(&b[4]);
    image.count = LoadBE<SInt32>(&b[8]);
    size_t at = 16;
    for (;;) {
        if (b.size() - at < 16) return std::nullopt;
        UInt32 type = LoadBE<UInt32>(&b[at]);
        SInt32 id = LoadBE<SInt32>(&b[at + 4]);
        UInt32 length = LoadBE<UInt32>(&b[at + 12]);
        at += 16;
        if (type == 0) break;
        if (length > b.size() - at) return std::nullopt;
        image.records.push_back({{type, id}, Bytes(b.begin() + long(at), b.begin() + long(at + length))});
        at += length;
    }
    image.end = at;
    return image;
}

inline Handle HandleOf(const Bytes& bytes) {
    Handle h = NewHandle(Size(bytes.size()));
    if (h != nullptr && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

inline Bytes BytesOf(Handle h) {
    if (h == nullptr) return {};
    return Bytes(*h, *h + GetHandleSize(h));
}

// A payload of `size` bytes that differs from others of the same size.
inline Bytes Pattern(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(seed + i * 7 + (i >> 8));
    return out;
}

// Every resource of the file as the library reads it (by the offset cache
// of a fresh open); nullopt when the file does not open.
inline std::optional<Resources> ReadAll(const FSSpec& spec) {
    SInt32 ref = OpenVeskoResourceFile(&spec);
    if (ref == 0) return std::nullopt;
    Resources out;
    const auto& slot = rsrc.info[ref];
    std::vector<Key> keys;
    for (SInt32 i = 0; i < slot.numResources; ++i) {
        const auto& entry = VeskoResourceOffsetCacheEntries(slot.offsetCacheH)[i];
        keys.push_back({entry.type, entry.id});
    }
    for (const auto& key : keys) {
        Handle h = ReadVeskoResource(ref, key.first, key.second);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(VeskoResourceError(), noErr);
        out[key] = BytesOf(h);
        if (h != nullptr) DisposeHandle(h);
    }
    CloseVeskoResourceFile(ref);
    return out;
}

inline Resources ResourcesOf(const std::vector<Record>& records) {
    Resources out;
    for (const auto& [key, payload] : records) out[key] = payload;
    return out;
}

// Closes every slot of the open-file table that is still in use.
inline void CloseAllSlots() {
    for (SInt32 ref = 1; ref <= kVeskoResourceMaxFiles; ++ref) {
        if (rsrc.info[ref].fref != 0) CloseVeskoResourceFile(ref);
    }
}

}  // namespace vesko::test

namespace vesko::test {

// Immutable (chattr +i) for the life of the object, so that even root is
// refused write access; when that is not possible (no chattr, a file system
// without the flag, or a user without the right), mode 0444, which refuses
// every user but root. `applied()` is false when neither refuses a writer.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::filesystem::path p) : path_(std::move(p)) {
        immutable_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
        if (!immutable_) {
            std::filesystem::permissions(path_, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
        }
        std::fstream probe(path_, std::ios::in | std::ios::out | std::ios::binary);
        applied_ = !probe.is_open();
    }
    ~ReadOnlyFile() {
        if (immutable_) std::system(("chattr -i '" + path_.string() + "' 2>/dev/null").c_str());
        std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool applied() const { return applied_; }

private:
    std::filesystem::path path_;
    bool immutable_ = false;
    bool applied_ = false;
};

// One operation under file faults: the file before, the resources it may
// change, every resource after a success, and the run itself (open, the
// operation, close), giving 0 or the failure's code.
struct FaultCase {
    std::filesystem::path path;
    FSSpec spec{};
    Bytes image;
    std::set<Key> touched;
    Resources after;
    std::function<OSStatus()> run;
};

// What the runs under faults came to: the failure points visited, those
// that still succeeded, and those that left a file which no longer opens.
struct FaultTally {
    long points = 0;
    long succeeded = 0;
    long broken = 0;
};

inline const char* OpName(vesko::files::Op op) {
    using vesko::files::Op;
    switch (op) {
        case Op::Read: return "read";
        case Op::Write: return "write";
        case Op::SetEOF: return "set-EOF";
        case Op::Flush: return "flush";
        default: return "other";
    }
}

// Checks the file after a failed run: every resource the operation does not
// touch is there with its bytes, each touched one is absent or as before or
// as after, and nothing else is there.
inline void ExpectIntact(const Resources& state, const Resources& before, const FaultCase& c,
                         const std::string& where) {
    std::set<Key> keys;
    for (const auto& [key, _] : before) keys.insert(key);
    for (const auto& [key, _] : c.after) keys.insert(key);
    for (const auto& [key, _] : state) EXPECT_TRUE(keys.count(key)) << where << ": an unexpected resource";
    for (const auto& key : keys) {
        auto now = state.find(key);
        if (!c.touched.count(key)) {
            ASSERT_NE(now, state.end()) << where << ": a resource was lost";
            EXPECT_EQ(now->second, before.at(key)) << where << ": a resource changed";
            continue;
        }
        if (now == state.end()) continue;
        auto old = before.find(key);
        auto fresh = c.after.find(key);
        bool asBefore = old != before.end() && now->second == old->second;
        bool asAfter = fresh != c.after.end() && now->second == fresh->second;
        EXPECT_TRUE(asBefore || asAfter) << where << ": a written resource holds other bytes";
    }
}

// Fails every call of `op` in turn with `code` while `c.run` runs, on a
// fresh copy of the file each time. After each run one of three holds:
// - a success, and the file holds exactly `c.after` (counted as succeeded
//   when a failure was injected: the callers say at which points that is
//   right);
// - a failure result equal to `code` (or -95 when a resource being replaced
//   survived its failed removal), and the file opens with every resource
//   intact;
// - counted as broken: a failure result and a file that fails to open with
//   -208 but opens intact once its header's count is lowered by one (a
//   removal whose header rewrite failed after its cut).
inline FaultTally RunFileFaults(vesko::files::Op op, OSErr code, const FaultCase& c) {
    const Resources before = ResourcesOf(ParseImage(c.image).value().records);
    FaultTally tally;
    long n = 0;
    std::function<void()> pending;
    auto settle = [&] {
        if (pending) pending();
        pending = nullptr;
    };
    tally.points = ForEachFileFailure(
        op, code,
        [&] {
            settle();
            CloseAllSlots();
            WriteFileBytes(c.path, c.image);
            ++n;
        },
        [&] {
            OSStatus result = c.run();
            bool injected = vesko::files::CallCount(op) >= n;
            pending = [&, result, injected, at = n] {
                std::string where =
                    std::string(OpName(op)) + " " + std::to_string(at) + " failing with " + std::to_string(code);
                auto state = ReadAll(c.spec);
                if (!injected || result == noErr) {
                    if (injected) ++tally.succeeded;
                    EXPECT_EQ(result, noErr) << where;
                    ASSERT_TRUE(state.has_value()) << where;
                    EXPECT_EQ(*state, c.after) << where;
                    return;
                }
                if (state) {
                    if (result == kVeskoResourceStillPresentErr) {
                        // A removal that failed left the old resource, which
                        // its write then found: it must be there as before.
                        bool survived = false;
                        for (const auto& key : c.touched) {
                            auto now = state->find(key);
                            auto old = before.find(key);
                            survived |= now != state->end() && old != before.end() && now->second == old->second;
                        }
                        EXPECT_TRUE(survived) << where << ": -95 without a resource that survived";
                    } else {
                        EXPECT_EQ(result, code) << where;
                    }
                    ExpectIntact(*state, before, c, where);
                    return;
                }
                ++tally.broken;
                EXPECT_NE(result, noErr) << where;
                EXPECT_EQ(VeskoResourceError(), kVeskoResourceMalformedErr) << where;
                Bytes bytes = ReadFileBytes(c.path);
                ASSERT_GE(bytes.size(), 16u);
                StoreBE<SInt32>(&bytes[8], LoadBE<SInt32>(&bytes[8]) - 1);
                WriteFileBytes(c.path, bytes);
                auto repaired = ReadAll(c.spec);
                ASSERT_TRUE(repaired.has_value()) << where << ": more than the count is damaged";
                ExpectIntact(*repaired, before, c, where);
            };
        });
    settle();
    return tally;
}

}  // namespace vesko::test
