// The worker process that runs one bundle's plug-in for the host, and the
// host's side of it: starting it (fork, a socket pair, a page of counters
// shared with it), feeding it requests and reading its replies, its time
// limit per file, and starting it again after it died. The messages
// themselves are Protocol.h's. See Worker.h.
//
// The worker writes its results a few at a time. So that the host knows
// which file a worker died on, and how long it has been at it, the worker
// counts in memory shared with the host the files it has begun and the time
// it began the last.
#include "tools/importhost/Worker.h"

#include "tools/importhost/Import.h"
#include "tools/importhost/Protocol.h"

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
    AppendFrame(message, payload);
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
    std::uint32_t n;
    if (!FrameLength(head, n)) return false;
    payload.resize(n);
    return ReadAll(fd, payload.data(), n, deadline, timedOut);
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
[[noreturn]] void Serve(const BundleInfo& bundle, int fd, ImportWorker::Progress* progress,
                        const ImportWorker::FactsReader& readFacts, const ImportWorker::TextMaker& makeText,
                        const std::vector<BundleInfo>* claims) {
    std::string error;
    std::unique_ptr<LoadedImporter> importer = LoadedImporter::Load(bundle, error);
    std::string reply = EncodeLoadedReply(importer != nullptr, error);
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
            SendAll(fd, EncodeCountReply(left));
            _exit(0);
        }
        std::string path, type;
        bool withFacts = false, claiming = false, mayHaveSidecar = false, plainFile = false;
        if (request[0] == 'K') {
            if (!claims || !ReadClaimRequest(request, path, withFacts, mayHaveSidecar, &plainFile)) break;
            claiming = true;
        } else if (!ReadImportRequest(request, path, type, &withFacts)) {
            break;
        }
        CFMutableDictionaryRef attributes = nullptr;
        progress->begunAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        progress->begun.fetch_add(1, std::memory_order_release);
        if (claiming) {
            // The claim as the host makes it (Import.cpp), here, so that the
            // host only walks and writes results.
            ClaimAnswer answer = ClaimAnswer::kNone;
            if (auto claim = ClaimOf(path.c_str(), *claims, mayHaveSidecar, plainFile)) {
                answer = claim->bundle == &bundle ? ClaimAnswer::kThisBundle : ClaimAnswer::kOtherBundle;
                type = claim->contentType;
            } else if (auto why = UnreadableReason(path.c_str())) {
                type = *why;
            }
            if (out.empty()) firstHeld = Clock::now();
            AppendFrame(out, EncodeClaimReply(answer, type));
            if (answer != ClaimAnswer::kThisBundle) {
                if (out.size() >= kHeldBytes || Clock::now() - firstHeld >= kHeldTime) flush();
                continue;
            }
        }
        bool ok = importer->Import(path, type, -1, &attributes);
        std::fflush(stdout);
        tools::FactList facts;
        if (ok && withFacts && readFacts) {
            try {
                facts = readFacts(path);
            } catch (const std::exception&) {
                facts.clear();  // the file stays imported, without facts
            }
        }
        if (makeText && !withFacts)
            reply = EncodeTextReply(
                ok, ok ? makeText(bundle, attributes ? Attributes(attributes) : AttributeList()) : std::string());
        else
            reply = EncodeImportReply(ok, attributes, withFacts ? &facts : nullptr);
        if (attributes) CFRelease(attributes);
        if (out.empty()) firstHeld = Clock::now();
        AppendFrame(out, reply);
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
            Serve(bundle_, 3, progress_, factsReader_, textMaker_, claims_);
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
    bool loaded = false;
    if (!ReadLoadedReply(reply, loaded, error) || !loaded) {
        Stop(true);
        if (error.empty()) error = "the importer could not be loaded";
        return false;
    }
    return true;
}

ImportWorker::Outcome ImportWorker::Answer(const std::string& reply, AttributeList* attributes) {
    bool imported = false;
    text_.clear();
    if (!reply.empty() && reply[0] == 'T') {
        attributes->clear();
        facts_.clear();
        if (!ReadTextReply(reply, imported, text_)) return Outcome::kCrashed;
        return imported ? Outcome::kImported : Outcome::kRefused;
    }
    if (!ReadImportReply(reply, imported, *attributes, &facts_)) return Outcome::kCrashed;
    return imported ? Outcome::kImported : Outcome::kRefused;
}

void ImportWorker::Queue(InFlight& item) {
    std::string request = item.claim
                              ? EncodeClaimRequest(item.path, bool(factsReader_), item.mayHaveSidecar, item.plainFile)
                              : EncodeImportRequest(item.path, item.contentType, bool(factsReader_));
    AppendFrame(out_, request);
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
    PumpWhenDue();
}

void ImportWorker::SendToClaim(const std::string& path, bool mayHaveSidecar, std::size_t tag, std::string& error,
                               const Done& done, bool plainFile) {
    if (pid_ <= 0 && !Start(error)) {
        attributes_.clear();
        done(tag, Outcome::kNotStarted, attributes_);
        return;
    }
    inFlight_.push_back({path, {}, tag, 0});
    inFlight_.back().claim = true;
    inFlight_.back().mayHaveSidecar = mayHaveSidecar;
    inFlight_.back().plainFile = plainFile;
    Queue(inFlight_.back());
    PumpWhenDue();
}

void ImportWorker::PumpWhenDue() {
    // A few requests to a write, and at once when the worker is running out
    // of work.
    constexpr std::size_t kRequestsToAWrite = 16, kLowWater = 8;
    if (unpumped_ >= kRequestsToAWrite || (!inRuns_ && inFlight_.size() - unpumped_ < kLowWater)) Pump();
}

bool ImportWorker::DeliverRead(const Done& done) {
    std::string reply;
    bool bad = false;
    while (!inFlight_.empty() && TakeMessage(in_, inAt_, reply, bad)) {
        if (InFlight& front = inFlight_.front(); front.claim && !front.claimed) {
            // What the worker's claim came to: its import's reply follows
            // when its bundle claims the file, else the file is done here.
            if (!ReadClaimReply(reply, claim_.answer, claim_.text)) {
                Stop(true);
                return false;
            }
            if (claim_.answer == ClaimAnswer::kThisBundle) {
                front.claimed = true;
                continue;
            }
            InFlight item = std::move(front);
            inFlight_.pop_front();
            answered_ = item.end;
            ++answeredCount_;
            lastProgress_ = Clock::now();
            attributes_.clear();
            done(item.tag, Outcome::kUnclaimed, attributes_);
            continue;
        }
        Outcome outcome = Answer(reply, &attributes_);
        InFlight item = std::move(inFlight_.front());
        inFlight_.pop_front();
        if (outcome == Outcome::kCrashed) {
            // A damaged reply ends the worker: the files after this one go
            // to a new one.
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
    std::uint32_t left = 0;
    bool answered = SendAll(socket_, EncodeReleaseRequest()) &&
                    Receive(socket_, reply, Clock::now() + std::chrono::seconds(importSeconds_)) &&
                    ReadCountReply(reply, left);
    Stop(!answered);
    if (!answered) return std::nullopt;
    return CFIndex(left);
}

}  // namespace vesko::importhost
