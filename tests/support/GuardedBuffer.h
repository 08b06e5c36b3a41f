// A buffer whose last byte is followed by a page the process may not touch:
// a read or write one byte past its end faults at once, in any build.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vesko::test {

class GuardedBuffer {
public:
    explicit GuardedBuffer(const std::vector<uint8_t>& bytes) : GuardedBuffer(bytes.data(), bytes.size()) {}
    GuardedBuffer(const void* bytes, size_t size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        const size_t room = (size + page - 1) / page * page;
        total_ = room + page;
        void* base = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<char*>(base);
        if (mprotect(base_ + room, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        end_ = base_ + room;
        data_ = end_ - size;
        if (size > 0) std::memcpy(data_, bytes, size);
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    char* data() const { return data_; }
    char* end() const { return end_; }

private:
    size_t total_ = 0;
    char* base_ = nullptr;
    char* data_ = nullptr;
    char* end_ = nullptr;
};

}  // namespace vesko::test
