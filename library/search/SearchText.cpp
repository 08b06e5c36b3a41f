// Search text of jobs and nodes. See SearchText.h.
#include "library/search/SearchText.h"

#include <charconv>
#include <cstring>

#include "library/jobs/Jobs.h"
#include "library/util/Describers.h"
#include "library/util/StringPrimitives.h"
#include "platform/memory/Memory.h"

namespace {

constexpr Size kTextRoom = 2048;    // first size of a node or properties text
constexpr Size kTextSlack = 4;      // a finished text's handle: its length + 4 bytes
constexpr Size kJobTextRoom = 256;  // the job text's room for name, counts and the word job
constexpr Size kFileNameRoom = 64;  // and for each file name and its space

// A zero-terminated text being written into a handle. The text is kept
// terminated, and the handle grows (zero-filled) whenever a piece would not
// fit, so nothing is ever written past its end. A handle that is locked
// while the text is built is unlocked to grow and locked again.
class HandleText {
public:
    HandleText(Handle h, bool locked) : h_(h), locked_(locked) {
        Size size = GetHandleSize(h_);
        length_ = Size(strnlen(*h_, size_t(size)));
        if (length_ == size && size > 0) (*h_)[--length_] = 0;  // no room for a terminator: cut one byte
    }

    Size length() const { return length_; }
    bool failed() const { return failed_; }

    void Append(const char* s, size_t n) {
        if (failed_ || n == 0) return;
        if (n > size_t(0x7FFFFFF0 - length_ - kTextSlack)) {
            failed_ = true;
            return;
        }
        Size need = length_ + Size(n) + 1;
        if (need > GetHandleSize(h_) && !Grow(length_ + Size(n) + kTextSlack)) return;
        std::memcpy(*h_ + length_, s, n);
        length_ += Size(n);
        (*h_)[length_] = 0;
    }
    void Append(const char* s) { Append(s, std::strlen(s)); }
    // At most `width` bytes of a text field, up to its terminator.
    void AppendField(const char* field, size_t width) { Append(field, strnlen(field, width)); }
    // A length-prefixed text, then `after`.
    void AppendPascal(ConstStringPtr s, const char* after = "") {
        char text[256];
        ptocstr(const_cast<StringPtr>(s), text);
        Append(text);
        Append(after);
    }
    void AppendInt(SInt32 v, const char* after) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        Append(buf, size_t(r.ptr - buf));
        Append(after);
    }
    // Fixed notation with six decimals ("%f") or general notation with six
    // significant digits ("%g"), in the C conventions whatever the locale.
    void AppendDouble(double v, std::chars_format format, const char* after) {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, format, 6);
        if (r.ec == std::errc()) Append(buf, size_t(r.ptr - buf));
        Append(after);
    }

    // A–Z become a–z, from the last byte to the first; every other byte keeps
    // its value.
    void LowerCase() {
        for (Size i = length_; i-- > 0;) {
            char& c = (*h_)[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
    }

private:
    bool Grow(Size newSize) {
        Size old = GetHandleSize(h_);
        if (locked_) HUnlock(h_);
        SetHandleSize(h_, newSize);
        bool ok = MemError() == noErr;
        if (locked_) HLock(h_);
        if (!ok) {
            failed_ = true;
            return false;
        }
        std::memset(*h_ + old, 0, size_t(newSize - old));
        return true;
    }

    Handle h_;
    bool locked_;
    Size length_ = 0;
    bool failed_ = false;
};

// A new zeroed text handle of `size` bytes, moved high and locked.
Handle NewLockedText(Size size) {
    Handle h = NewZeroedHandle(size);
    if (h == nullptr) return nullptr;
    MoveHHi(h);
    HLock(h);
    return h;
}

// Unlocks a finished text and trims its handle to the text's length + 4,
// or disposes of it when the text could not be written whole.
Handle FinishText(Handle h, HandleText& text) {
    HUnlock(h);
    if (text.failed()) {
        DisposeHandle(h);
        return nullptr;
    }
    SetHandleSize(h, text.length() + kTextSlack);
    if (MemError() == noErr) std::memset(*h + text.length(), 0, kTextSlack);
    return h;
}

void AppendDateText(HandleText& text, LongDateTime when) {
    Str255 s;
    TimeDateString(&when, false, longDate, s);
    text.AppendPascal(s, " ");
}

const char* JobTypeWord(SInt32 jobType) {
    switch (jobType) {
        case kJobTypeMPICH: return "mpich ";
        case kJobTypeMPIPro: return "mpi pro ";
        case kJobTypeMPICHGM: return "mpich gm ";
        case kJobTypeLAM: return "lam ";
        default: return "macmpi ";
    }
}

const char* JobStateWords(SInt32 jobState) {
    switch (jobState) {
        case kJobStateQueued: return "queued ";
        case kJobStateLaunching: return "launching launched ";
        case kJobStateRunning: return "running ";
        case kJobStateTerminated: return "terminated ended ";
        case kJobStateAborted: return "aborted killed ";
        default: return "";
    }
}

// Entries that can lie in a job: a flattened block holds no more entries of
// `entrySize` bytes than its size allows, whatever its counts claim.
SInt32 ReadableEntries(JobHandle job, SInt32 count, Size entrySize) {
    if (count <= 0) return 0;
    if (IsJobHandleFlattened(job)) {
        SInt32 fit = GetHandleSize(vesko::jobs::AsHandle(job)) / entrySize;
        if (count > fit) return fit;
    }
    return count;
}

// Appends one text handle to the job text and disposes of it; a null text,
// or one that cannot be appended, leaves the job text as it was.
void AppendAndDispose(Handle jobText, Handle piece) {
    if (piece == nullptr) return;
    AppendCStringHandles(jobText, piece);
    DisposeHandle(piece);
}

}  // namespace

extern "C" {

Handle AppendCStringHandles(Handle dest, Handle src) noexcept {
    if (dest == nullptr || src == nullptr) return nullptr;
    Size oldSize = GetHandleSize(dest);
    Size destLen = Size(strnlen(*dest, size_t(oldSize)));
    Size srcLen = Size(strnlen(*src, size_t(GetHandleSize(src))));
    if (srcLen > 0x7FFFFFF0 - destLen - kTextSlack) return nullptr;
    Size newSize = destLen + srcLen + kTextSlack;
    SetHandleSize(dest, newSize);
    if (MemError() != noErr) return nullptr;

    HLock(dest);
    if (newSize > oldSize) std::memset(*dest + oldSize, 0, size_t(newSize - oldSize));
    HLock(src);
    std::memmove(*dest + destLen, *src, size_t(srcLen));
    HUnlock(src);
    std::memset(*dest + destLen + srcLen, 0, kTextSlack);  // the terminator and the bytes after it
    HUnlock(dest);
    return dest;
}

char** NewStringHandleOfNodeExtended(NodeExtendedPtr np) noexcept {
    if (np == nullptr) return nullptr;
    Handle h = NewLockedText(kTextRoom);
    if (h == nullptr) return nullptr;
    HandleText text(h, true);
    const StatusStruct& st = np->extra.status;
    Str255 s;

    text.AppendField(np->na.n.name, sizeof np->na.n.name);
    text.Append(" ");
    text.AppendField(np->na.ipAddr, sizeof np->na.ipAddr);
    text.Append(" ");
    SInt32 flags = st.flags;
    text.Append((flags & kStatusFlagBusy) != 0 ? "busy " : "okay ");
    if ((flags & kStatusFlagPro) != 0) text.Append("pro ");
    MachineTypeToString(st.machineType, s);
    text.AppendPascal(s, " ");
    CPUTypeToString(st.cpuType, s);
    text.AppendPascal(s, " ");
    OSVersionToString(st.osVersion, s);
    text.AppendPascal(s, " ");
    text.AppendDouble(st.load.get(), std::chars_format::fixed, " ");
    MemorySizeToString(st.freeMem, s);
    text.AppendPascal(s, " ");
    text.AppendDouble(st.mflops.get(), std::chars_format::fixed, " flops ");
    SInt32 processors = st.numProcessors;
    text.AppendInt(processors, " processors ");
    if (processors == 2) text.Append("dual ");
    double td = ClockSpeedToDouble(st.processorClockSpeed);
    if (td < 1000.0)
        text.AppendDouble(td, std::chars_format::general, " mhz ");
    else
        text.AppendDouble(td * 0.001, std::chars_format::general, " ghz ");
    MemorySizeToString(st.logicalRAMSize, s);
    text.AppendPascal(s, " ");
    Memory64BitToString(st.freeDiskSpace, s);
    text.AppendPascal(s, " ");
    MemorySizeToString(st.physicalRAMSize, s);
    text.AppendPascal(s, " ");
    AppendDateText(text, st.timeStamp);
    OSVersionToString(st.veskoVersion, s);
    text.AppendPascal(s, " vesko ");

    text.LowerCase();
    return FinishText(h, text);
}

SInt32 StringSearch(char* dataS, char* searchS) noexcept {
    SInt32 count = 0;
    if (dataS == nullptr || searchS == nullptr || searchS[0] == 0) return 0;
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    constexpr size_t kMaxWord = 255;
    char word[kMaxWord + 1];
    const char* p = searchS;
    for (;;) {
        while (*p != 0 && isSpace(*p)) ++p;
        if (*p == 0) break;
        size_t n = 0;
        while (p[n] != 0 && !isSpace(p[n]) && n < kMaxWord) ++n;
        std::memcpy(word, p, n);
        word[n] = 0;
        if (std::strstr(dataS, word) != nullptr) ++count;
        p += n;
    }
    return count;
}

Handle NewStringHandleOfJobProperties(JobPropertiesPtr prop) noexcept {
    if (prop == nullptr) return nullptr;
    Handle h = NewLockedText(kTextRoom);
    if (h == nullptr) return nullptr;
    HandleText text(h, true);

    text.AppendField(prop->subdirectoryS, sizeof prop->subdirectoryS);
    text.Append(" ");
    AppendDateText(text, prop->startTime);
    text.Append(JobTypeWord(prop->jobType));
    text.Append(JobStateWords(prop->jobState));
    if (UInt16 port = prop->portNumber; port != 0) text.AppendInt(port, " ");
    text.AppendField(prop->commandLineArguments, sizeof prop->commandLineArguments);
    text.Append(" ");
    text.AppendInt(SInt32(prop->jobID.get()), " ");
    AppendDateText(text, prop->submissionTime);
    if (LongDateTime t = prop->measuredStartTime; t != 0) AppendDateText(text, t);
    if (LongDateTime t = prop->measuredEndTime; t != 0) AppendDateText(text, t);
    text.AppendField(prop->proxyAddress, sizeof prop->proxyAddress);
    text.Append(" ");

    text.LowerCase();
    return FinishText(h, text);
}

Handle NewStringHandleOfJobHandle(JobHandle inJobH) noexcept {
    if (inJobH == nullptr) return nullptr;
    const SInt32 numFiles = GetJobNumFiles(inJobH);
    const SInt32 numNodes = GetJobNumNodes(inJobH);
    const SInt32 files = ReadableEntries(inJobH, numFiles, kJobFileEntrySize);
    const SInt32 nodes = ReadableEntries(inJobH, numNodes, kJobNodeEntrySize);

    // Room for the name, the counts and the word job, and for each file name
    // with its space; the text grows past it if it must.
    const int64_t room = int64_t(kJobTextRoom) + int64_t(kFileNameRoom) * files;
    Handle h = NewZeroedHandle(room > 0x7FFFFFF0 ? 0x7FFFFFF0 : Size(room));
    if (h == nullptr) return nullptr;

    {
        HandleText text(h, false);
        char name[257] = {};
        GetNameOfJob(inJobH, name);
        text.AppendField(name, 256);
        text.Append(" job ");
        for (SInt32 i = files; i-- > 0;) {
            FSSpec spec{};
            if (!GetFileOfJob(inJobH, i, &spec)) continue;
            char fileName[64];
            unsigned len = vesko::jobs::FileNameLength(spec);
            std::memcpy(fileName, spec.name + 1, len);
            fileName[len] = 0;
            text.Append(fileName);
            text.Append(" ");
        }
        text.AppendInt(numFiles, " ");
        text.AppendInt(numNodes, " ");
        // The node and properties texts below come lower-cased already.
        text.LowerCase();
    }

    for (SInt32 i = nodes; i-- > 0;) {
        NodeExtendedStruct node{};
        if (!GetNodeOfJob(inJobH, i, &node.na, &node.extra)) continue;
        AppendAndDispose(h, NewStringHandleOfNodeExtended(&node));
    }
    JobPropertiesStruct prop{};
    if (GetPropertiesOfJob(inJobH, &prop)) AppendAndDispose(h, NewStringHandleOfJobProperties(&prop));
    return h;
}

}  // extern "C"
