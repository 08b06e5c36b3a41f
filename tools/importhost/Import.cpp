// Claiming and importing files through importer bundles: the claim by
// Finder type or container contents, and one import per file.
// See Import.h.
#include "tools/importhost/Import.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "library/VeskoResources.h"
#include "library/VeskoUtil.h"
#include "platform/files/Files.h"

namespace fs = std::filesystem;

namespace vesko::importhost {
namespace {

// The first claimed type that the file's container holds as resource id 0.
std::optional<OSType> ContainerTypeOf(const FSSpec& spec, const std::vector<BundleInfo>& bundles) {
    SInt32 ref = OpenVeskoResourceFile(&spec);
    if (ref == 0) return std::nullopt;
    std::optional<OSType> found;
    for (const auto& b : bundles)
        for (const auto& d : b.documentTypes)
            for (OSType t : d.osTypes)
                if (!found && VeskoResourceExists(ref, t, 0)) found = t;
    CloseVeskoResourceFile(ref);
    return found;
}

}  // namespace

unsigned ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? unsigned(online) : 1u;
}

std::optional<std::string> UnreadableReason(const char* path) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot be read: " + tools::ErrnoReason();
    close(fd);
    return std::nullopt;
}

std::optional<Claim> ClaimOf(const char* path, const std::vector<BundleInfo>& bundles, bool mayHaveSidecar,
                             bool plainFile) {
    FSSpec spec{};
    FInfo info{};
    auto claimOfType = [&](OSType type) -> std::optional<Claim> {
        for (const auto& b : bundles)
            if (auto content = b.ContentTypeFor(type)) return Claim{&b, content->empty() ? kAnyContentType : *content};
        return std::nullopt;
    };
    // A file just listed: its sidecar read beside it, without a look at the
    // folder or the file (the import looks at them). Anything else this
    // does not settle goes the whole way below.
    if (plainFile && mayHaveSidecar && FSPathGetListedFInfo(reinterpret_cast<const UInt8*>(path), &info) == noErr &&
        info.fdType != 0)
        if (auto claim = claimOfType(info.fdType)) return claim;
    info = {};
    // The file's FSSpec and Finder information in one resolution; without a
    // sidecar, the FSSpec alone.
    OSErr found = mayHaveSidecar ? FSPathGetFInfo(reinterpret_cast<const UInt8*>(path), &spec, &info)
                                 : FSPathMakeFSSpec(reinterpret_cast<const UInt8*>(path), &spec);
    if (spec.vRefNum == 0) return std::nullopt;      // the path did not resolve
    OSType type = found == noErr ? info.fdType : 0;  // 0: no Finder information
    if (type == 0) {
        auto contained = ContainerTypeOf(spec, bundles);
        if (!contained) return std::nullopt;
        type = *contained;
    }
    return claimOfType(type);
}

std::string ValueText(CFTypeRef value) {
    if (CFGetTypeID(value) == CFStringGetTypeID()) return vesko::cf::ToUtf8(static_cast<CFStringRef>(value));
    if (CFGetTypeID(value) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    if (CFGetTypeID(value) == CFArrayGetTypeID())
        return "(array of " + std::to_string(CFArrayGetCount(static_cast<CFArrayRef>(value))) + ")";
    return "(value)";
}

std::vector<std::pair<std::string, std::string>> Attributes(CFDictionaryRef dict) {
    CFIndex n = CFDictionaryGetCount(dict);
    std::vector<const void*> keys(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    std::vector<std::pair<std::string, std::string>> out;
    for (CFIndex i = 0; i < n; ++i)
        out.emplace_back(ValueText(keys[std::size_t(i)]), ValueText(values[std::size_t(i)]));
    return out;
}

bool ImportSession::Prepare(const fs::path& absolute, bool named, bool force, bool mayHaveSidecar, bool plainFile,
                            ImportResult& result, ImportWorker** worker) {
    auto fail = [&](std::string problem) {
        result.status = ImportResult::Status::kFailed;
        result.problem = std::move(problem);
        return true;
    };
    // A file that cannot be read may still be claimed by its sidecar, but
    // not imported: whether it can be read is asked only when the claim or
    // the import fails, and then it is the problem reported.
    auto failUnlessUnreadable = [&](std::string problem) {
        if (auto why = UnreadableReason(absolute)) {
            result.bundle = nullptr;
            return fail(*why);
        }
        return fail(std::move(problem));
    };
    std::optional<Claim> claim = ClaimOf(absolute, bundles_, mayHaveSidecar, plainFile);
    if (!claim) {
        if (auto why = UnreadableReason(absolute)) return fail(*why);
    }
    if (!claim && named && force && !bundles_.empty()) claim = Claim{&bundles_.front(), kAnyContentType};
    if (!claim) {
        if (!named) {
            result.status = ImportResult::Status::kNotClaimed;
            return true;
        }
        return fail(bundles_.empty() ? "no importer bundles were found" : "no importer claims this file");
    }
    const BundleInfo* bundle = claim->bundle;
    result.bundle = bundle;
    result.contentType = claim->contentType;
    if (auto known = loadErrors_.find(bundle); known != loadErrors_.end()) return failUnlessUnreadable(known->second);
    *worker = WorkerFor(bundle);
    return false;
}

ImportWorker* ImportSession::WorkerFor(const BundleInfo* bundle) {
    constexpr std::size_t kRun = 16;
    Pool& pool = loaded_[bundle];
    if (pool.current && pool.run < kRun) {
        ++pool.run;
        return pool.current;
    }
    ImportWorker* least = nullptr;
    for (const auto& w : pool.workers)
        if (!least || w->outstanding() < least->outstanding()) least = w.get();
    // A worker is started only when the others are all busy, so that a run
    // of a few files starts one.
    if ((!least || least->outstanding() >= kRun) && pool.workers.size() < jobs_) {
        pool.workers.push_back(std::make_unique<ImportWorker>(*bundle, pluginOutput_, importSeconds_));
        least = pool.workers.back().get();
        least->SetFactsReader(factsReader_);
        least->SetTextMaker(textMaker_);
        least->ClaimAmong(&bundles_);
        least->WriteInRuns(jobs_ > 1);
    }
    pool.current = least;
    pool.run = 1;
    return least;
}

bool ImportSession::ClaimsInWorkers() const {
    return jobs_ > 1 && bundles_.size() == 1 && !loadErrors_.contains(&bundles_.front());
}

ImportResult ImportSession::Finish(const fs::path& absolute, ImportResult result, ImportWorker::Outcome outcome,
                                   ImportWorker::AttributeList& attributes) {
    result.status = ImportResult::Status::kFailed;
    // A refusal or a plug-in that did not load: a file that cannot be read
    // says so instead.
    auto unlessUnreadable = [&](std::string problem) {
        if (auto why = UnreadableReason(absolute)) {
            result.bundle = nullptr;
            result.problem = *why;
        } else {
            result.problem = std::move(problem);
        }
    };
    switch (outcome) {
        case ImportWorker::Outcome::kImported:
            result.status = ImportResult::Status::kImported;
            result.attributes = std::move(attributes);
            break;
        case ImportWorker::Outcome::kRefused:
            unlessUnreadable("the importer " + result.bundle->identifier + " could not import it");
            break;
        case ImportWorker::Outcome::kCrashed: result.problem = kImporterCrashed; break;
        case ImportWorker::Outcome::kUnclaimed: result.problem = "no importer claims this file"; break;
        case ImportWorker::Outcome::kTimedOut:
            result.problem =
                std::string(kImporterCrashed) + " (it took more than " + std::to_string(importSeconds_) + " seconds)";
            break;
        case ImportWorker::Outcome::kNotStarted: unlessUnreadable(loadErrors_[result.bundle]); break;
    }
    return result;
}

void ImportSession::ImportAll(const std::vector<Request>& requests, bool force,
                              const std::function<void(std::size_t, ImportResult&)>& done,
                              const std::function<void()>& beforeCall) {
    std::size_t next = 0;
    ImportQueue queue(
        *this, force, [&](ImportResult& result) { done(next++, result); }, beforeCall);
    for (const Request& r : requests) queue.Add(r.absolute, r.named, r.mayHaveSidecar, r.plainFile);
    queue.Finish();
}

ImportQueue::~ImportQueue() {
    if (slots_.empty()) return;
    for (ImportWorker* w : workers_)
        if (w->outstanding() > 0) w->Abandon();
}

void ImportQueue::Heard(std::size_t tag, ImportWorker::Outcome outcome, ImportWorker::AttributeList& attributes) {
    Slot& slot = slots_[tag - first_];
    if (outcome == ImportWorker::Outcome::kNotStarted) session_.loadErrors_[slot.result.bundle] = error_;
    if (slot.claimInWorker) {
        const ImportWorker::ClaimReply& claim = slot.worker->claim();
        if (outcome == ImportWorker::Outcome::kUnclaimed && claim.answer == ClaimAnswer::kNone &&
            (!claim.text.empty() || !slot.named)) {
            // Claimed by none: a file that cannot be read says why, a
            // walked one is no document.
            slot.result.bundle = nullptr;
            slot.result.status = claim.text.empty() ? ImportResult::Status::kNotClaimed : ImportResult::Status::kFailed;
            slot.result.problem = claim.text;
            slot.worker = nullptr;
            return;
        }
        if (outcome == ImportWorker::Outcome::kUnclaimed || outcome == ImportWorker::Outcome::kNotStarted) {
            // Another bundle's, one forced through, or a worker that did not
            // start: what the host's claim comes to.
            slot.reclaim = true;
            ++reclaims_;
            slot.worker = nullptr;
            return;
        }
        if (outcome == ImportWorker::Outcome::kImported || outcome == ImportWorker::Outcome::kRefused)
            slot.result.contentType = claim.text;
    }
    slot.result = session_.Finish(slot.absolute, std::move(slot.result), outcome, attributes);
    if (outcome == ImportWorker::Outcome::kImported) {
        slot.result.facts = std::move(slot.worker->facts());
        slot.result.text = std::move(slot.worker->text());
    }
    slot.worker = nullptr;
}

void ImportQueue::Reclaim() {
    for (std::size_t i = 0; i < slots_.size() && reclaims_ > 0; ++i) {
        Slot& slot = slots_[i];
        if (!slot.reclaim) continue;
        slot.reclaim = false;
        slot.claimInWorker = false;
        --reclaims_;
        slot.result = {};
        ImportWorker* worker = nullptr;
        if (session_.Prepare(slot.absolute, slot.named, force_, slot.mayHaveSidecar, slot.plainFile, slot.result,
                             &worker))
            continue;
        slot.worker = worker;
        if (std::find(workers_.begin(), workers_.end(), worker) == workers_.end()) workers_.push_back(worker);
        if (beforeCall_) beforeCall_();
        worker->Send(slot.absolute.string(), slot.result.contentType, first_ + i, error_, heard_);
    }
}

void ImportQueue::Deliver() {
    if (reclaims_ > 0) Reclaim();
    while (!slots_.empty() && !slots_.front().worker && !slots_.front().reclaim) {
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        ++first_;
        done_(slot.result);
    }
}

void ImportQueue::WaitForFront() {
    if (reclaims_ > 0) Reclaim();
    if (!slots_.empty() && slots_.front().worker) slots_.front().worker->Collect(true, error_, heard_);
    Deliver();
}

namespace {
// Results wait for the oldest file outstanding; they stay few.
constexpr std::size_t kMostOutstanding = 256, kMostOutstandingPerWorker = 32, kCollectEvery = 16;
}  // namespace

std::size_t ImportQueue::MostOutstanding() const {
    return std::max(kMostOutstanding, kMostOutstandingPerWorker * session_.jobs_);
}

void ImportQueue::Add(ImportResult known) {
    // A result known at once waits behind the files outstanding too, so
    // paths that cannot be looked at do not pile up behind one slow file.
    while (slots_.size() >= MostOutstanding()) WaitForFront();
    slots_.push_back({{}, std::move(known), nullptr});
    Deliver();
}

void ImportQueue::Add(const fs::path& absolute, bool named, bool mayHaveSidecar, bool plainFile) {
    while (slots_.size() >= MostOutstanding()) WaitForFront();
    Slot slot{absolute, {}, nullptr, named, mayHaveSidecar, plainFile};
    ImportWorker* worker = nullptr;
    if (session_.ClaimsInWorkers()) {
        const BundleInfo* bundle = &session_.bundles_.front();
        worker = session_.WorkerFor(bundle);
        slot.result.bundle = bundle;
        slot.claimInWorker = true;
    } else if (session_.Prepare(absolute, named, force_, mayHaveSidecar, plainFile, slot.result, &worker)) {
        slots_.push_back(std::move(slot));
        Deliver();
        return;
    }
    slot.worker = worker;
    slots_.push_back(std::move(slot));
    if (std::find(workers_.begin(), workers_.end(), worker) == workers_.end()) workers_.push_back(worker);
    if (beforeCall_) beforeCall_();
    if (slots_.back().claimInWorker)
        worker->SendToClaim(absolute.string(), mayHaveSidecar, first_ + slots_.size() - 1, error_, heard_, plainFile);
    else
        worker->Send(absolute.string(), slots_.back().result.contentType, first_ + slots_.size() - 1, error_, heard_);
    if (oneAtATime_) {
        Finish();
        return;
    }
    // Now and then, what has come back, without waiting.
    if (++sinceCollected_ >= kCollectEvery) {
        sinceCollected_ = 0;
        CollectReady();
    }
    Deliver();
}

void ImportQueue::CollectReady() {
    // One poll over the busy workers, then a read of those that have
    // written (or that take requests waiting to be written): a worker with
    // nothing to say costs nothing.
    polled_.clear();
    busy_.clear();
    for (ImportWorker* w : workers_) {
        if (w->outstanding() == 0) continue;
        busy_.push_back(w);
        polled_.push_back({w->pollSocket(), w->pollEvents(), 0});
    }
    if (busy_.empty()) return;
    int ready;
    do {
        ready = poll(polled_.data(), nfds_t(polled_.size()), 0);
    } while (ready < 0 && errno == EINTR);
    for (std::size_t i = 0; i < busy_.size(); ++i)
        if (ready < 0 || polled_[i].fd < 0 || polled_[i].revents != 0) busy_[i]->Collect(false, error_, heard_);
}

void ImportQueue::Finish() {
    // The last runs, shorter than the others, go out at once.
    for (ImportWorker* w : workers_) w->Flush();
    while (!slots_.empty()) WaitForFront();
}

void ImportSession::Release(const std::function<void(const BundleInfo&, CFIndex)>& leftOver) {
    for (auto& [bundle, pool] : loaded_) {
        std::optional<CFIndex> left;
        for (auto& worker : pool.workers)
            if (auto count = worker->Release()) left = left.value_or(0) + *count;
        if (left && *left != 0 && leftOver) leftOver(*bundle, *left);
    }
    loaded_.clear();
}

}  // namespace vesko::importhost
