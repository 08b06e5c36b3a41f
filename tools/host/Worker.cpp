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
#include "tools/host/Worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace vesko::host {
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

bool SendAll(int fd, const std::string& payload) {
    std::string message;
    message.reserve(payload.size() + 4);
    PutU32(message, std::uint32_t(payload.size()));
    message += payload;
    std::size_t done = 0;
    while (done < message.size()) {
        ssize_t n = send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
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

// The worker's side: loads the plug-in, then serves imports until the host
// releases it or goes away. Never returns.
[[noreturn]] void Serve(const BundleInfo& bundle, int fd) {
    std::string error;
    std::unique_ptr<LoadedImporter> importer = LoadedImporter::Load(bundle, error);
    std::string reply = "L";
    reply += importer ? '\1' : '\0';
    PutText(reply, error);
    if (!SendAll(fd, reply) || !importer) _exit(0);
    std::string request;
    while (Receive(fd, request)) {
        if (request[0] == 'R') {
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
        if (!SendAll(fd, reply)) break;
    }
    _exit(0);
}

}  // namespace

ImportWorker::~ImportWorker() { Stop(true); }

void ImportWorker::Stop(bool kill) {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
        if (kill) ::kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

bool ImportWorker::Start(std::string& error) {
    if (pid_ > 0) return true;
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
        Serve(bundle_, 3);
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

ImportWorker::Outcome ImportWorker::Import(const std::string& path, const std::string& contentType,
                                           CFMutableDictionaryRef* attributes) {
    *attributes = nullptr;
    std::string request = "I";
    PutText(request, path);
    PutText(request, contentType);
    std::string reply;
    bool timedOut = false;
    if (!SendAll(socket_, request) ||
        !Receive(socket_, reply, Clock::now() + std::chrono::seconds(importSeconds_), &timedOut) || reply[0] != 'A') {
        Stop(true);
        return timedOut ? Outcome::kTimedOut : Outcome::kCrashed;
    }
    return Answer(reply, attributes);
}

ImportWorker::Outcome ImportWorker::Answer(const std::string& reply, CFMutableDictionaryRef* attributes) {
    *attributes = nullptr;
    Reader r{reply};
    bool ok = r.Byte() != 0;
    std::uint32_t n = r.U32();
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
    *attributes = dict.release();
    return Outcome::kImported;
}

void ImportWorker::ImportMany(const std::vector<Item>& items, std::string& error,
                              const std::function<void(std::size_t, Outcome, CFMutableDictionaryRef)>& done) {
    // Requests written ahead stay few and small, so that neither side can
    // fill the socket while the other waits to write.
    constexpr std::size_t kWindow = 64, kWindowBytes = 32 << 10;
    std::size_t sent = 0, answered = 0, outstanding = 0;
    auto bytesOf = [&](std::size_t i) { return items[i].path.size() + items[i].contentType.size() + 13; };
    std::string buffer, reply;
    while (answered < items.size()) {
        if (pid_ <= 0) {
            if (!Start(error)) {
                for (; answered < items.size(); ++answered) done(answered, Outcome::kNotStarted, nullptr);
                return;
            }
            sent = answered;
            outstanding = 0;
        }
        // Requests ahead of the results, in one write.
        buffer.clear();
        for (; sent < items.size() && sent - answered < kWindow &&
               (sent == answered || outstanding + bytesOf(sent) <= kWindowBytes);
             ++sent) {
            outstanding += bytesOf(sent);
            std::string request = "I";
            PutText(request, items[sent].path);
            PutText(request, items[sent].contentType);
            PutU32(buffer, std::uint32_t(request.size()));
            buffer += request;
        }
        bool written = true;
        for (std::size_t at = 0; written && at < buffer.size();) {
            ssize_t n = send(socket_, buffer.data() + at, buffer.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                written = false;
            else
                at += std::size_t(n);
        }
        // One file's time limit runs from the previous file's result.
        bool timedOut = false;
        Outcome outcome;
        CFMutableDictionaryRef attributes = nullptr;
        if (!written || !Receive(socket_, reply, Clock::now() + std::chrono::seconds(importSeconds_), &timedOut) ||
            reply[0] != 'A') {
            Stop(true);
            outcome = timedOut ? Outcome::kTimedOut : Outcome::kCrashed;
        } else {
            outcome = Answer(reply, &attributes);
            if (outcome == Outcome::kCrashed) Stop(true);
        }
        done(answered, outcome, attributes);
        if (attributes) CFRelease(attributes);
        outstanding -= std::min(outstanding, bytesOf(answered));
        ++answered;
    }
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

}  // namespace vesko::host
