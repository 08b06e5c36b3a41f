// Process Manager over /proc. See Processes.h.
//
// Sections: host calls (every read of /proc is here); the application of a
// process; the public calls.
#include "platform/Boundary.h"
#include "platform/toolbox/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/cf/BundleInfo.h"
#include "platform/files/HostIO.h"

namespace {

// Presents the processes under /proc through serial numbers whose low half is the pid. Walking
// lists the pids afresh on each call and picks the next higher one, so no state is kept between
// calls. For a description, the serial number is turned into a pid, the executable's path leads to
// an enclosing bundle or to the file itself, and the stat files supply parent and memory size. A
// process whose executable cannot be read still gets a name from its comm file.
constexpr UInt32 kHostProcess = 1;  // highLongOfPSN of every process of this host

// ---- Host calls -----------------------------------------------------------

// The pids under /proc, ascending.
std::vector<UInt32> ListPids() {
    std::vector<UInt32> pids;
    void* d = vesko::files::host::OpenDir("/proc");
    // An unreadable /proc reads as an empty list, which ends a walk with procNotFound.
    if (d == nullptr) return pids;
    // The directory handle is a raw pointer and push_back can throw, so it has to be closed on
    // this path too.
    try {
        while (const char* name = vesko::files::host::ReadDir(d)) {
            char* end = nullptr;
            unsigned long v = std::strtoul(name, &end, 10);
            // The first-character test drops "0", names such as "self", and the signs and blanks
            // strtoul would accept; the test of *end drops names like "12ab".
            if (name[0] >= '1' && name[0] <= '9' && *end == '\0' && v <= UINT32_MAX) pids.push_back(UInt32(v));
        }
    } catch (...) {
        vesko::files::host::CloseDir(d);
        throw;
    }
    vesko::files::host::CloseDir(d);
    // NextProcess takes the first pid above a given one, which is the nearest only in a sorted
    // list.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string ProcPath(UInt32 pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

bool ProcessExists(UInt32 pid) {
    struct stat st;
    return vesko::files::host::Stat(ProcPath(pid, "").c_str(), &st) == 0;
}

// The executable's path; false when it cannot be read or is deleted.
bool ExecutablePath(UInt32 pid, std::string* out) {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the text is taken by its returned length. It fails for
    // kernel threads, which have no executable, and where permission is lacking.
    ssize_t n = vesko::files::host::Readlink(ProcPath(pid, "exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    out->assign(buf, std::size_t(n));
    // Linux appends this to the link's text once the executable's file has been removed, so the
    // path no longer names it.
    static constexpr std::string_view kDeleted = " (deleted)";
    return !(out->size() >= kDeleted.size() &&
             out->compare(out->size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0);
}

// The first line of a small /proc file.
std::string ProcLine(UInt32 pid, const char* leaf) {
    // /proc files report no size: read a block, which holds the line.
    std::string line;
    vesko::files::host::Descriptor fd(vesko::files::host::Open(ProcPath(pid, leaf).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return line;
    char buf[4096];
    std::size_t got = 0;
    vesko::files::host::PreadAll(fd.get(), buf, sizeof buf, 0, &got);
    line.assign(buf, got);
    auto newline = line.find('\n');
    if (newline != std::string::npos) line.resize(newline);
    return line;
}

// The parent's pid and the resident size, from /proc/PID/stat and statm.
void ProcessFigures(UInt32 pid, UInt32* parent, UInt64* resident) {
    *parent = 0;
    *resident = 0;
    std::string stat = ProcLine(pid, "stat");
    // The command name stands in parentheses and may itself hold blanks or ')', so the last ')' is
    // the one to find. In "42 (a) b) S 7 ..." the parent's pid 7 starts four characters after it.
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 4 < stat.size()) {
        // ") S PPID ..."
        *parent = UInt32(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
    }
    std::string statm = ProcLine(pid, "statm");
    // The second number of statm is the resident size in pages: "5000 300" with 4096-byte pages
    // gives 1228800 bytes.
    auto space = statm.find(' ');
    if (space != std::string::npos) {
        long page = ::sysconf(_SC_PAGESIZE);
        *resident = UInt64(std::strtoull(statm.c_str() + space + 1, nullptr, 10)) * UInt64(page > 0 ? page : 4096);
    }
}

// ---- The application of a process ------------------------------------------

struct Application {
    // The name is length-prefixed. These defaults stand wherever ApplicationOf finds nothing
    // better.
    unsigned char name[256] = {};
    FSSpec spec{};
    OSType type = kUnknownProcessCode;
    OSType signature = kUnknownProcessCode;
};

std::string ParentPath(const std::string& p) {
    auto pos = p.rfind('/');
    // The parent of "/" is "/" again, so going up three levels from a short path stops at the
    // root.
    return pos == std::string::npos || pos == 0 ? std::string("/") : p.substr(0, pos);
}

std::string LeafOf(const std::string& p) {
    auto pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

// The FSSpec and big-endian Finder information of an existing item.
bool Describe(const std::string& path, FSSpec* spec, UInt8 finderInfo[16]) {
    FSRef ref;
    FSCatalogInfo info{};
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr) return false;
    if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, spec, nullptr) != noErr) return false;
    // Copied only after both calls succeed; on false the caller must not rely on spec.
    std::memcpy(finderInfo, info.finderInfo, 16);
    return true;
}

// len must be at most 255 to fit the length byte and the buffer. Callers cut the text to that or
// pass a length that came from such a byte.
void SetName(unsigned char out[256], const unsigned char* mac, std::size_t len) {
    out[0] = UInt8(len);
    std::memcpy(out + 1, mac, len);
}

void ApplicationOf(UInt32 pid, Application* app) {
    std::string exe;
    FSSpec exeSpec{};
    UInt8 finder[16] = {};
    // Without a usable executable only the name is filled in; the file spec stays empty and both
    // codes stay unknown.
    if (!ExecutablePath(pid, &exe) || !Describe(exe, &exeSpec, finder)) {
        std::string comm = ProcLine(pid, "comm");
        if (comm.size() > 255) comm.resize(255);
        SetName(app->name, reinterpret_cast<const unsigned char*>(comm.data()), comm.size());
        return;
    }
    OSType fileType = LoadBE<UInt32>(finder), creator = LoadBE<UInt32>(finder + 4);
    // For "/Apps/Foo.app/Contents/MacOS/Foo" these are "/Apps/Foo.app/Contents/MacOS",
    // "/Apps/Foo.app/Contents" and "/Apps/Foo.app".
    std::string macOS = ParentPath(exe), contents = ParentPath(macOS), bundle = ParentPath(contents);
    bool bundled = LeafOf(macOS) == "MacOS" && LeafOf(contents) == "Contents" && vesko::cf::IsBundleFolder(bundle);
    FSSpec bundleSpec{};
    UInt8 unused[16];
    if (bundled && Describe(bundle, &bundleSpec, unused)) {
        app->spec = bundleSpec;
        std::size_t len = bundleSpec.name[0];
        // "Foo.app" has length 7 and is shown as "Foo"; a name that is just ".app" is kept, since
        // nothing would remain.
        if (len > 4 && std::memcmp(bundleSpec.name + 1 + len - 4, ".app", 4) == 0) len -= 4;
        SetName(app->name, bundleSpec.name + 1, len);
    } else {
        // Reset for the case where the layout matched but the bundle could not be described, so
        // that its codes are not read below.
        bundled = false;
        app->spec = exeSpec;
        SetName(app->name, exeSpec.name + 1, exeSpec.name[0]);
    }
    // The executable's own Finder codes take precedence as a pair: if just one is set, the other
    // reads as unknown and is not filled from the bundle.
    if (fileType != 0 || creator != 0) {
        app->type = fileType != 0 ? fileType : kUnknownProcessCode;
        app->signature = creator != 0 ? creator : kUnknownProcessCode;
    } else if (bundled) {
        // A zero code leaves the default in place.
        if (OSType t = vesko::cf::BundleInfoCode(bundle, "CFBundlePackageType")) app->type = t;
        if (OSType s = vesko::cf::BundleInfoCode(bundle, "CFBundleSignature")) app->signature = s;
    }
}

// The pid a serial number names; 0 for none.
UInt32 PidOf(const ProcessSerialNumber& psn) {
    // The current process has two accepted forms: this special constant and its ordinary number
    // with the real pid. Existence is not checked here.
    if (psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kCurrentProcess) return UInt32(::getpid());
    if (psn.highLongOfPSN == kHostProcess) return psn.lowLongOfPSN;
    return 0;
}

// Declared ahead because the public calls use them before their definitions.
OSErr NextProcess(ProcessSerialNumber* PSN);
OSErr ProcessInformation(const ProcessSerialNumber& psn, ProcessInfoRec* info);

}  // namespace

extern "C" {

OSErr GetCurrentProcess(ProcessSerialNumber* PSN) noexcept try {
    if (PSN == nullptr) return paramErr;
    *PSN = {kHostProcess, UInt32(::getpid())};
    return noErr;
}
VESKO_FAILS_WITH(memFullErr)

OSErr GetNextProcess(ProcessSerialNumber* PSN) noexcept try {
    if (PSN == nullptr) return paramErr;
    try {
        return NextProcess(PSN);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}
VESKO_FAILS_WITH(memFullErr)

OSErr GetProcessInformation(const ProcessSerialNumber* PSN, ProcessInfoRec* info) noexcept try {
    // The caller must set processInfoLength to the record's size beforehand; any other value is
    // refused before the record is written.
    if (PSN == nullptr || info == nullptr || info->processInfoLength != sizeof(ProcessInfoRec)) return paramErr;
    try {
        return ProcessInformation(*PSN, info);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}
VESKO_FAILS_WITH(memFullErr)

}  // extern "C"

namespace {

OSErr NextProcess(ProcessSerialNumber* PSN) {
    UInt32 after = 0;
    // The "no process" number starts a walk: after stays 0, which is below every listed pid.
    if (!(PSN->highLongOfPSN == 0 && PSN->lowLongOfPSN == kNoProcess)) {
        after = PidOf(*PSN);
        if (after == 0) return paramErr;
    }
    // The given process need not exist any more: after pid 40, a list of 12 and 57 gives 57.
    for (UInt32 pid : ListPids()) {
        if (pid > after) {
            *PSN = {kHostProcess, pid};
            return noErr;
        }
    }
    *PSN = {0, kNoProcess};
    // The number has been reset to "no process", so another call with it starts the walk again.
    return procNotFound;
}

OSErr ProcessInformation(const ProcessSerialNumber& psn, ProcessInfoRec* info) {
    UInt32 pid = PidOf(psn);
    // A process may still end after this check. The call then succeeds with what could be read,
    // since files that cannot be opened give empty lines.
    if (pid == 0 || !ProcessExists(pid)) return procNotFound;
    Application app;
    ApplicationOf(pid, &app);
    UInt32 parent = 0;
    UInt64 resident = 0;
    ProcessFigures(pid, &parent, &resident);
    // The length byte is copied with the text, so the caller's buffer may need up to 256 bytes. A
    // null pointer means the name is not wanted.
    if (info->processName != nullptr) std::memcpy(info->processName, app.name, std::size_t(app.name[0]) + 1);
    if (info->processAppSpec != nullptr) *info->processAppSpec = app.spec;
    info->processNumber = {kHostProcess, pid};
    info->processType = app.type;
    info->processSignature = app.signature;
    // This and the other constant fields are set explicitly, so nothing the caller left in them
    // remains.
    info->processMode = 0;
    info->processLocation = nullptr;
    // The field has 32 bits, so sizes of 4 GB and more read as the largest value.
    info->processSize = resident > UINT32_MAX ? UINT32_MAX : UInt32(resident);
    info->processFreeMem = 0;
    // A parent of 0 means there is none or that stat could not be read; both report "no process".
    info->processLauncher =
        parent != 0 ? ProcessSerialNumber{kHostProcess, parent} : ProcessSerialNumber{0, kNoProcess};
    info->processLaunchDate = 0;
    info->processActiveTime = 0;
    return noErr;
}

}  // namespace
