// The worker process that runs one bundle's plug-in for the host. See
// Worker.h.
//
// Messages, both ways: a 32-bit length, then that many bytes; the first
// byte says what the message is.
//   host -> worker   'I' path type    import one file
//                    'R'              release the interface and end
//   worker -> host   'L' ok error     the plug-in loaded (or why not)
//                    'A' ok values    one import's result and attributes
//                    'C' count        instances left after the release
// Texts are a 32-bit length and their bytes; a value is 's' and a text,
// 'b' and a byte, 'a' with a count and the values, or 'v' (any other kind).
//
// The worker writes its results a few at a time. So that the host knows
// which file a worker died on, and how long it has been at it, the worker
// counts in memory shared with the host the files it has begun and the time
// it began the last.
#include "tools/importhost/Worker.h"

#include "tools/common/Utf8.h"
#include "tools/importhost/Import.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

namespace vesko::importhost {

struct ImportWorker::Progress {
    std::atomic<std::uint64_t> begun{0};   // files begun since the start
    std::atomic<std::int64_t> begunAt{0};  // when the last began (steady clock, in its ticks)
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kMaxMessage = 256u << 20;

void PutU32(std::string& out, std::uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void PutText(std::string& out, const std::string& s) {
    PutU32(out, std::uint32_t(s.size()));
    out += s;
}

void PutValue(std::string& out, CFTypeRef value, int depth) {
    CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID()) {
        out += 's';
        PutText(out, vesko::cf::ToUtf8(static_cast<CFStringRef>(value)));
    } else if (type == CFBooleanGetTypeID()) {
        out += 'b';
        out += CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? '\1' : '\0';
    } else if (type == CFArrayGetTypeID() && depth < 16) {
        auto array = static_cast<CFArrayRef>(value);
        out += 'a';
        PutU32(out, std::uint32_t(CFArrayGetCount(array)));
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) PutValue(out, CFArrayGetValueAtIndex(array, i), depth + 1);
    } else {
        out += 'v';
    }
}

// Reads what a message holds, refusing to read past its end.
struct Reader {
    const std::string& bytes;
    std::size_t at = 1;
    bool ok = true;
    bool Need(std::size_t n) {
        if (!ok || bytes.size() - at < n) ok = false;
        return ok;
    }
    std::uint32_t U32() {
        if (!Need(4)) return 0;
        auto b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        at += 4;
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    }
    char Byte() {
        if (!Need(1)) return 0;
        return bytes[at++];
    }
    std::string Text() {
        std::uint32_t n = U32();
        if (!Need(n)) return {};
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
};

CFStringRef NewString(const std::string& s) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()),
                                   kCFStringEncodingUTF8, false);
}

// A new value from the message (the caller's reference); null when the
// message is damaged.
CFTypeRef NewValue(Reader& r, int depth) {
    switch (r.Byte()) {
        case 's': return NewString(r.Text());
        case 'b': return CFRetain(r.Byte() ? kCFBooleanTrue : kCFBooleanFalse);
        case 'a': {
            if (depth >= 16) return nullptr;
            std::uint32_t n = r.U32();
            CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
            for (std::uint32_t i = 0; r.ok && i < n; ++i) {
                CFTypeRef v = NewValue(r, depth + 1);
                if (!v) break;
                CFArrayAppendValue(array, v);
                CFRelease(v);
            }
            if (!r.ok) {
                CFRelease(array);
                return nullptr;
            }
            return array;
        }
        case 'v':
            return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks);
        default: r.ok = false; return nullptr;
    }
}

// Writes all of `bytes` to the socket; false when it is closed or fails.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Sends `payload` as one message: its length, then its bytes.
bool SendAll(int fd, const std::string& payload) {
    std::string message;
    message.reserve(payload.size() + 4);
    PutU32(message, std::uint32_t(payload.size()));
    message += payload;
    return WriteAll(fd, message);
}

// Reads `n` bytes; false at the end of the stream, on an error or, with a
// deadline, when it passes (`timedOut` then set).
bool ReadAll(int fd, char* into, std::size_t n, const std::optional<Clock::time_point>& deadline, bool* timedOut) {
    std::size_t done = 0;
    while (done < n) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left < 0) left = 0;
            pollfd p{fd, POLLIN, 0};
            int ready = poll(&p, 1, int(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                if (timedOut) *timedOut = true;
                return false;
            }
            if (ready < 0) return false;
        }
        ssize_t got = read(fd, into + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += std::size_t(got);
    }
    return true;
}

bool Receive(int fd, std::string& payload, const std::optional<Clock::time_point>& deadline = std::nullopt,
             bool* timedOut = nullptr) {
    unsigned char head[4];
    if (!ReadAll(fd, reinterpret_cast<char*>(head), 4, deadline, timedOut)) return false;
    std::uint32_t n =
        std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 | std::uint32_t(head[2]) << 8 | head[3];
    if (n == 0 || n > kMaxMessage) return false;
    payload.resize(n);
    return ReadAll(fd, payload.data(), n, deadline, timedOut);
}

// The `n` attributes of a reply from `at` as text, straight from the
// message, when every key is a text and every value a text or a boolean,
// all of them UTF-8 (what a dictionary of them would hold: a key named
// again keeps its place and takes the later value). False for anything
// else, which then goes the long way, through a dictionary.
bool TextsOf(const std::string& reply, std::size_t at, std::uint32_t n, ImportWorker::AttributeList* out) {
    Reader r{reply, at};
    auto text = [&](std::string& into) {
        std::uint32_t len = r.U32();
        if (!r.Need(len) || !tools::IsStrictUtf8(std::string_view(reply.data() + r.at, len))) return false;
        into.assign(reply, r.at, len);
        r.at += len;
        return true;
    };
    out->reserve(std::min<std::uint32_t>(n, 64));
    for (std::uint32_t i = 0; i < n; ++i) {
        std::string key, value;
        if (r.Byte() != 's' || !text(key)) return false;
        char kind = r.Byte();
        if (kind == 's') {
            if (!text(value)) return false;
        } else if (kind == 'b') {
            value = r.Byte() ? "true" : "false";
        } else {
            return false;
        }
        if (!r.ok) return false;
        auto same = std::find_if(out->begin(), out->end(), [&](const auto& a) { return a.first == key; });
        if (same != out->end())
            same->second = std::move(value);
        else
            out->emplace_back(std::move(key), std::move(value));
    }
    return r.ok && r.at == reply.size();
}

// The next whole message of `buffer` from `at` into `message` (moving `at`
// past it); false when none is whole yet. `bad` is set for a length that no
// message has.
bool TakeMessage(const std::string& buffer, std::size_t& at, std::string& message, bool& bad) {
    if (buffer.size() - at < 4) return false;
    auto b = reinterpret_cast<const unsigned char*>(buffer.data() + at);
    std::uint32_t n = std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    if (n == 0 || n > kMaxMessage) {
        bad = true;
        return false;
    }
    if (buffer.size() - at - 4 < n) return false;
    message.assign(buffer, at + 4, n);
    at += 4 + n;
    return true;
}

// Drops the bytes of `buffer` before `at` once they are many.
void Compact(std::string& buffer, std::size_t& at) {
    if (at == buffer.size()) {
        buffer.clear();
        at = 0;
    } else if (at >= (64u << 10)) {
        buffer.erase(0, at);
        at = 0;
    }
}

constexpr std::size_t kReadBytes = 64 << 10;

// Appends what one read of `fd` gives to `buffer`: the count, 0 at the end
// of the stream, -1 on an error (errno set; EAGAIN with `dontWait` when
// nothing is there).
ssize_t ReadSome(int fd, std::string& buffer, bool dontWait) {
    thread_local char chunk[kReadBytes];
    ssize_t got;
    do {
        got = recv(fd, chunk, kReadBytes, dontWait ? MSG_DONTWAIT : 0);
    } while (got < 0 && errno == EINTR);
    if (got > 0) buffer.append(chunk, std::size_t(got));
    return got;
}

// The worker's side: loads the plug-in, then serves imports until the host
// releases it or goes away. Never returns. Requests are read many at a time;
// results are written together when no further request is waiting, when
// they are many, or when the first of them has waited a little, so that the
// host hears of each file soon after it is done. A file begun is counted in
// `progress` first.
[[noreturn]] void Serve(const BundleInfo& bundle, int fd, ImportWorker::Progress* progress) {
    std::string error;
    std::unique_ptr<LoadedImporter> importer = LoadedImporter::Load(bundle, error);
    std::string reply = "L";
    reply += importer ? '\1' : '\0';
    PutText(reply, error);
    if (!SendAll(fd, reply) || !importer) _exit(0);
    constexpr std::size_t kHeldBytes = 32 << 10;
    constexpr auto kHeldTime = std::chrono::milliseconds(20);
    std::string in, out, request;
    std::size_t at = 0;
    Clock::time_point firstHeld{};
    auto flush = [&] {
        if (!out.empty() && !WriteAll(fd, out)) _exit(0);
        out.clear();
    };
    for (;;) {
        bool bad = false;
        if (!TakeMessage(in, at, request, bad)) {
            if (bad) break;
            flush();
            Compact(in, at);
            if (ReadSome(fd, in, false) <= 0) break;
            continue;
        }
        if (request[0] == 'R') {
            flush();
            CFIndex left = importer->ReleaseInterface();
            std::fflush(stdout);
            reply = "C";
            PutU32(reply, std::uint32_t(left));
            SendAll(fd, reply);
            _exit(0);
        }
        if (request[0] != 'I') break;
        Reader r{request};
        std::string path = r.Text(), type = r.Text();
        if (!r.ok) break;
        CFMutableDictionaryRef attributes = nullptr;
        progress->begunAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        progress->begun.fetch_add(1, std::memory_order_release);
        bool ok = importer->Import(path, type, -1, &attributes);
        std::fflush(stdout);
        reply = "A";
        reply += ok ? '\1' : '\0';
        CFIndex n = ok && attributes ? CFDictionaryGetCount(attributes) : 0;
        PutU32(reply, std::uint32_t(n));
        if (n > 0) {
            std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
            CFDictionaryGetKeysAndValues(attributes, keys.data(), values.data());
            for (CFIndex i = 0; i < n; ++i) {
                PutValue(reply, keys[std::size_t(i)], 0);
                PutValue(reply, values[std::size_t(i)], 0);
            }
        }
        if (attributes) CFRelease(attributes);
        if (out.empty()) firstHeld = Clock::now();
        PutU32(out, std::uint32_t(reply.size()));
        out += reply;
        if (out.size() >= kHeldBytes || Clock::now() - firstHeld >= kHeldTime) flush();
    }
    _exit(0);
}

}  // namespace

ImportWorker::~ImportWorker() {
    Stop(true);
    if (progress_) munmap(progress_, sizeof(Progress));
}

void ImportWorker::Stop(bool kill) {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    out_.clear();
    in_.clear();
    outAt_ = inAt_ = 0;
    queued_ = written_ = answered_ = 0;
    answeredCount_ = 0;
    unpumped_ = 0;
    if (pid_ > 0) {
        if (kill) ::kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

bool ImportWorker::Start(std::string& error) {
    if (pid_ > 0) return true;
    if (!progress_) {
        void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            error = "cannot start the importer's process: " + std::string(std::strerror(errno));
            return false;
        }
        progress_ = new (shared) Progress();
    }
    progress_->begun.store(0);
    progress_->begunAt.store(0);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = "cannot start the importer's process: " + std::string(std::strerror(errno));
        return false;
    }
    // What the host has buffered must not be written twice.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        close(fds[0]);
        close(fds[1]);
        error = "cannot start the importer's process: " + std::string(std::strerror(saved));
        return false;
    }
    if (pid == 0) {
        // The plug-in's standard output is the host's chosen descriptor; the
        // worker keeps nothing else of the host's open.
        if (pluginOutput_ >= 0 && pluginOutput_ != STDOUT_FILENO) dup2(pluginOutput_, STDOUT_FILENO);
        // The host decides when the worker ends (its socket closes, or a
        // kill): an interrupt meant for the host, which may still finish
        // its work, leaves the worker alone. Nothing the host blocked stays
        // blocked.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int fd = fds[1] == 3 ? 3 : dup2(fds[1], 3);
        if (fd != 3) _exit(0);
        close_range(4, ~0u, 0);
        // Whatever goes wrong in the worker ends it here (the host hears of
        // a crash): it never unwinds into the host's code it was forked
        // from, whose handlers would act on the host's files and workers.
        try {
            Serve(bundle_, 3, progress_);
        } catch (...) {
        }
        _exit(1);
    }
    close(fds[1]);
    pid_ = pid;
    socket_ = fds[0];
    std::string reply;
    bool timedOut = false;
    if (!Receive(socket_, reply, Clock::now() + std::chrono::seconds(importSeconds_), &timedOut) || reply[0] != 'L') {
        Stop(true);
        error = timedOut ? "the importer did not load within " + std::to_string(importSeconds_) + " seconds"
                         : "the importer crashed while loading";
        return false;
    }
    Reader r{reply};
    bool loaded = r.Byte() != 0;
    error = r.Text();
    if (!loaded || !r.ok) {
        Stop(true);
        if (error.empty()) error = "the importer could not be loaded";
        return false;
    }
    return true;
}

ImportWorker::Outcome ImportWorker::Answer(const std::string& reply, AttributeList* attributes) {
    attributes->clear();
    Reader r{reply};
    bool ok = r.Byte() != 0;
    std::uint32_t n = r.U32();
    if (r.ok && TextsOf(reply, r.at, n, attributes)) return ok ? Outcome::kImported : Outcome::kRefused;
    attributes->clear();
    vesko::cf::Owned<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (std::uint32_t i = 0; r.ok && i < n; ++i) {
        vesko::cf::Owned<CFTypeRef> key(NewValue(r, 0));
        vesko::cf::Owned<CFTypeRef> value(NewValue(r, 0));
        if (key && value) CFDictionarySetValue(dict.get(), key.get(), value.get());
    }
    if (!r.ok) {
        Stop(true);
        return Outcome::kCrashed;
    }
    if (!ok) return Outcome::kRefused;
    *attributes = Attributes(dict.get());
    return Outcome::kImported;
}

void ImportWorker::Queue(InFlight& item) {
    std::string request = "I";
    PutText(request, item.path);
    PutText(request, item.contentType);
    PutU32(out_, std::uint32_t(request.size()));
    out_ += request;
    queued_ += 4 + request.size();
    item.end = queued_;
    ++unpumped_;
}

void ImportWorker::Pump() {
    unpumped_ = 0;
    while (outAt_ < out_.size() && socket_ >= 0) {
        ssize_t n = send(socket_, out_.data() + outAt_, out_.size() - outAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // The worker is gone: what it wrote before is still read, then
            // the end of the stream tells which file it died on.
            outAt_ = out_.size();
            break;
        }
        if (written_ == answered_) lastProgress_ = Clock::now();  // its clock starts now
        written_ += std::uint64_t(n);
        outAt_ += std::size_t(n);
    }
    if (outAt_ == out_.size()) {
        out_.clear();
        outAt_ = 0;
    } else if (outAt_ >= (64u << 10)) {
        out_.erase(0, outAt_);
        outAt_ = 0;
    }
}

void ImportWorker::Send(const std::string& path, const std::string& contentType, std::size_t tag, std::string& error,
                        const Done& done) {
    if (pid_ <= 0 && !Start(error)) {
        attributes_.clear();
        done(tag, Outcome::kNotStarted, attributes_);
        return;
    }
    inFlight_.push_back({path, contentType, tag, 0});
    Queue(inFlight_.back());
    // A few requests to a write, and at once when the worker is running out
    // of work.
    constexpr std::size_t kRequestsToAWrite = 16, kLowWater = 8;
    if (unpumped_ >= kRequestsToAWrite || inFlight_.size() - unpumped_ < kLowWater) Pump();
}

bool ImportWorker::DeliverRead(const Done& done) {
    std::string reply;
    bool bad = false;
    while (!inFlight_.empty() && TakeMessage(in_, inAt_, reply, bad)) {
        Outcome outcome = reply[0] == 'A' ? Answer(reply, &attributes_) : Outcome::kCrashed;
        InFlight item = std::move(inFlight_.front());
        inFlight_.pop_front();
        if (outcome == Outcome::kCrashed) {
            // Answer has ended the worker, or must: the files after this
            // one go to a new one.
            Stop(true);
            inFlight_.push_front(std::move(item));
            return false;
        }
        answered_ = item.end;
        ++answeredCount_;
        lastProgress_ = Clock::now();
        done(item.tag, outcome, attributes_);
    }
    Compact(in_, inAt_);
    if (bad) {
        Stop(true);
        return false;
    }
    return true;
}

void ImportWorker::Died(bool timedOut, std::string& error, const Done& done) {
    // The files that the worker had done past the last result read: their
    // results died with it, and they go to the next worker with the rest.
    std::size_t doneAhead = 0;
    if (pid_ > 0 && progress_ && !inFlight_.empty()) {
        std::uint64_t begun = progress_->begun.load(std::memory_order_acquire);
        if (begun > answeredCount_ + 1)
            doneAhead = std::size_t(std::min<std::uint64_t>(begun - answeredCount_ - 1, inFlight_.size() - 1));
    }
    Stop(true);
    if (inFlight_.empty()) return;
    auto dead = inFlight_.begin() + std::ptrdiff_t(doneAhead);
    InFlight item = std::move(*dead);
    inFlight_.erase(dead);
    attributes_.clear();
    done(item.tag, timedOut ? Outcome::kTimedOut : Outcome::kCrashed, attributes_);
    if (inFlight_.empty()) return;
    std::deque<InFlight> rest;
    rest.swap(inFlight_);
    if (!Start(error)) {
        for (auto& r : rest) {
            attributes_.clear();
            done(r.tag, Outcome::kNotStarted, attributes_);
        }
        return;
    }
    for (auto& r : rest) {
        inFlight_.push_back(std::move(r));
        Queue(inFlight_.back());
    }
    Pump();
}

void ImportWorker::Collect(bool wait, std::string& error, const Done& done) {
    bool delivered = false, readOnce = false;
    while (!inFlight_.empty()) {
        if (pid_ <= 0) {  // a damaged reply ended it
            Died(false, error, done);
            delivered = true;
            continue;
        }
        std::size_t before = inFlight_.size();
        if (!DeliverRead(done)) continue;
        if (inFlight_.size() != before) delivered = true;
        if (inFlight_.empty()) break;
        if (wait && delivered) break;
        if (!wait) {
            // Whatever has come already, in one read that does not wait.
            if (readOnce) break;
            readOnce = true;
            if (outAt_ < out_.size()) Pump();
            ssize_t got = ReadSome(socket_, in_, true);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got > 0) lastProgress_ = Clock::now();
            if (got <= 0) Died(false, error, done), delivered = true;
            continue;
        }
        // Waits for a result, writing what the socket takes meanwhile, until
        // the file the worker is at has taken too long: the limit runs from
        // when the worker began it, or from the last bytes it sent (a host
        // slow to read finds results waiting, which are no hang).
        if (written_ == answered_ && outAt_ >= out_.size()) lastProgress_ = Clock::now();
        auto deadline = [&] {
            Clock::time_point begunAt(Clock::duration(progress_->begunAt.load(std::memory_order_relaxed)));
            return std::max(lastProgress_, begunAt) + std::chrono::seconds(importSeconds_);
        };
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline() - Clock::now()).count();
        pollfd p{socket_, short(POLLIN | (outAt_ < out_.size() ? POLLOUT : 0)), 0};
        int ready = poll(&p, 1, int(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (Clock::now() < deadline()) continue;  // the worker began another file meanwhile
            // A worker that has begun no file past those answered is not
            // importing but waiting for the rest of a request.
            if (progress_->begun.load(std::memory_order_acquire) <= answeredCount_) {
                lastProgress_ = Clock::now();
                continue;
            }
            Died(true, error, done);
            delivered = true;
            continue;
        }
        if (ready < 0) {
            Died(false, error, done);
            delivered = true;
            continue;
        }
        if (p.revents & POLLOUT) Pump();
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ReadSome(socket_, in_, false);
            if (got > 0) lastProgress_ = Clock::now();
            if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                Died(false, error, done);
                delivered = true;
            }
        }
    }
}

void ImportWorker::Abandon() {
    inFlight_.clear();
    Stop(true);
}

std::optional<CFIndex> ImportWorker::Release() {
    if (pid_ <= 0) return std::nullopt;
    std::string reply;
    bool answered = SendAll(socket_, "R") &&
                    Receive(socket_, reply, Clock::now() + std::chrono::seconds(importSeconds_)) && reply[0] == 'C';
    Reader r{reply};
    std::uint32_t left = answered ? r.U32() : 0;
    Stop(!answered || !r.ok);
    if (!answered || !r.ok) return std::nullopt;
    return CFIndex(left);
}

}  // namespace vesko::importhost
