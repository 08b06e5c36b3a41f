// The one builder of container file images for the tests: a file header,
// records, the end record and raw bytes, in the order written, every integer
// big-endian. Header only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MacTypes.h"

namespace vesko::test {

class ContainerImage {
public:
    ContainerImage& u32(UInt32 v) {
        for (int shift = 24; shift >= 0; shift -= 8) b_.push_back(std::uint8_t(v >> shift));
        return *this;
    }
    // The file header: version, flags, the count of records, a reserved word.
    ContainerImage& header(SInt32 count, SInt32 version = 0, UInt32 flags = 0) {
        return u32(UInt32(version)).u32(flags).u32(UInt32(count)).u32(0);
    }
    // A record header announcing `length` bytes, with no payload after it.
    ContainerImage& recordHeader(ResType type, SInt32 id, UInt32 length) {
        return u32(type).u32(UInt32(id)).u32(0).u32(length);
    }
    template <typename Payload>
    ContainerImage& record(ResType type, SInt32 id, const Payload& payload) {
        recordHeader(type, id, UInt32(payload.size()));
        return raw(payload);
    }
    ContainerImage& record(ResType type, SInt32 id, const char* payload) {
        return record(type, id, std::string(payload));
    }
    ContainerImage& end() { return u32(0).u32(0).u32(0).u32(0); }
    template <typename Payload>
    ContainerImage& raw(const Payload& bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ContainerImage& raw(const char* text) { return raw(std::string(text)); }
    SInt32 size() const { return SInt32(b_.size()); }
    const std::vector<std::uint8_t>& bytes() const { return b_; }

private:
    std::vector<std::uint8_t> b_;
};

}  // namespace vesko::test
