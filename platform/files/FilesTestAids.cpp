// Test aids of the File Manager: counting and failing calls by kind. Every
// counted call passes detail::Enter, the layer's one choke point.
#include <array>

#include "platform/files/FilesTestAids.h"
#include "platform/files/FilesInternal.h"
#include "platform/files/HostIOTestAids.h"

namespace vesko::files {

namespace {

constexpr std::size_t kKinds = std::size_t(Op::Count_);

struct Counters {
    std::array<long, kKinds> calls{};
    std::array<long long, kKinds> bytes{};
    std::array<long, kKinds> failAt{};     // call number that fails; 0 for none
    std::array<long, kKinds> failUntil{};  // and the last one that fails
    std::array<OSErr, kKinds> failCode{};
};

Counters& State() {
    static Counters c;
    return c;
}

std::size_t Index(Op op) {
    auto i = std::size_t(op);
    return i < kKinds ? i : kKinds - 1;
}

}  // namespace

void FailNth(Op op, long n, OSErr code, long times) {
    if (op >= Op::Count_) return;
    auto& s = State();
    auto i = Index(op);
    s.failAt[i] = n > 0 ? s.calls[i] + n : 0;
    s.failUntil[i] = n > 0 ? s.failAt[i] + (times > 1 ? times - 1 : 0) : 0;
    s.failCode[i] = code;
}

long CallCount(Op op) { return op < Op::Count_ ? State().calls[Index(op)] : 0; }

long long ByteCount(Op op) {
    if (op != Op::Read && op != Op::Write) return 0;
    return State().bytes[Index(op)];
}

void Reset() {
    State() = Counters{};
    host::ResetCalls();
}

namespace detail {

OSErr Enter(Op op) {
    auto& s = State();
    auto i = Index(op);
    long n = ++s.calls[i];
    if (s.failAt[i] != 0 && n >= s.failAt[i] && n <= s.failUntil[i]) {
        if (n == s.failUntil[i]) s.failAt[i] = 0;
        return s.failCode[i];
    }
    return noErr;
}

void AddBytes(Op op, long long n) {
    if (n > 0) State().bytes[Index(op)] += n;
}

}  // namespace detail
}  // namespace vesko::files
