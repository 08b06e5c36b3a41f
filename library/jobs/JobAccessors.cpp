// Job property accessors. See JobAccessors.h.
#include "library/jobs/JobAccessors.h"

#include <cstring>

#include "library/cluster/NodeRating.h"
#include "library/jobs/Jobs.h"
#include "library/jobs/NodeRecords.h"
#include "library/util/Describers.h"
#include "library/util/StringPrimitives.h"

using vesko::jobs::CopyFieldText;

namespace {

// The one pattern of every setter: read the properties (zeros when the job
// has none), change them, write them back. The write's result is the
// setter's.
template <typename Change>
SInt16 ChangeProperties(JobHandle in, Change&& change) {
    if (in == nullptr) return 0;
    JobPropertiesStruct p{};
    // The result is ignored because a failed read leaves the zeros to start from. The whole record
    // is read first since the whole record is written back, which keeps the properties that
    // `change` does not touch.
    GetPropertiesOfJob(in, &p);
    change(p);
    return SetPropertiesOfJob(in, &p);
}

// The properties of a job for a numeric getter: zeros when it has none.
JobPropertiesStruct PropertiesOrZero(JobHandle in) {
    // A null job, a job without properties and a stored 0 all look the same to the numeric
    // getters.
    JobPropertiesStruct p{};
    if (in != nullptr) GetPropertiesOfJob(in, &p);
    return p;
}

// Keeps the low 16 bits and reads them as signed: 65537 becomes 1 and 40000 becomes -25536.
SInt16 Low16(SInt32 value) { return static_cast<SInt16>(static_cast<UInt16>(value & 0xFFFF)); }

// Copies at most `room` - 1 bytes of a caller's text into a field of `room`
// bytes, with a terminator after the text and one at the field's last byte.
void StoreText(char* field, size_t room, const char* text) {
    // The search for the end stops at room - 1, so a long text is cut and never read further. With
    // a room of 8, a text of 10 characters stores 7 and the terminator goes to index 7. Bytes
    // between a short text's terminator and the last byte keep their old values.
    size_t length = strnlen(text, room - 1);
    std::memcpy(field, text, length);
    field[length] = 0;
    field[room - 1] = 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Numeric properties

SInt32 GetJobTypeOfJob(JobHandle in) noexcept { return PropertiesOrZero(in).jobType; }

SInt16 SetJobTypeOfJob(JobHandle in, SInt32 jobType) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) { p.jobType = jobType; });
}

SInt32 GetNodesPerBoxOfJob(JobHandle in) noexcept { return PropertiesOrZero(in).nodesPerBox; }

SInt16 SetNodesPerBoxOfJob(JobHandle in, SInt32 nodesPerBox) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) { p.nodesPerBox = Low16(nodesPerBox); });
}

SInt32 GetPortNumberOfJob(JobHandle in) noexcept { return PropertiesOrZero(in).portNumber; }

SInt16 SetPortNumberOfJob(JobHandle in, SInt32 portNumber) noexcept {
    // Masked as unsigned, unlike the other 16-bit setters, so 40000 stays 40000 here, while 70000
    // wraps to 4464.
    return ChangeProperties(in,
                            [&](JobPropertiesStruct& p) { p.portNumber = static_cast<UInt16>(portNumber & 0xFFFF); });
}

SInt32 GetAutoRetrieveOfJob(JobHandle in) noexcept { return PropertiesOrZero(in).autoRetrieve.mode; }

SInt16 SetAutoRetrieveOfJob(JobHandle in, SInt32 autoRetrieve) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) { p.autoRetrieve.mode = Low16(autoRetrieve); });
}

// ---------------------------------------------------------------------------
// Texts and the start time

SInt16 SetSubdirectoryOfJob(JobHandle in, StringPtr inS) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) {
        // Null clears only the flag; the old text stays in the field, and the getter ignores it
        // because it tests the flag. An empty string is different: it sets the flag and stores an
        // empty text.
        if (inS == nullptr) {
            p.flags = p.flags & ~kPropertiesFlagSubdirectory;
            return;
        }
        p.flags = p.flags | kPropertiesFlagSubdirectory;
        constexpr unsigned char kMostBytes = sizeof p.subdirectoryS - 1;
        // This shortens the caller's own string, so inS must be writable. The limit leaves one
        // byte of the field for the C terminator.
        if (inS[0] > kMostBytes) inS[0] = kMostBytes;
        ptocstr(inS, p.subdirectoryS);
    });
}

SInt16 GetSubdirectoryOfJob(JobHandle in, StringPtr outS) noexcept {
    if (in == nullptr || outS == nullptr) return 0;
    JobPropertiesStruct p{};
    // Without properties the result is 0 and outS is untouched. With properties the result is 1
    // even when no subdirectory is set, and outS is then empty.
    if (!GetPropertiesOfJob(in, &p)) return 0;
    outS[0] = 0;
    if (p.flags & kPropertiesFlagSubdirectory) {
        char text[sizeof p.subdirectoryS];
        CopyFieldText(text, p.subdirectoryS);
        size_t length = std::strlen(text);
        outS[0] = static_cast<unsigned char>(length);
        std::memcpy(outS + 1, text, length);
    }
    return 1;
}

SInt16 SetStartTimeOfJob(JobHandle in, const LongDateTime* inDT) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) {
        bool given = false;
        if (inDT != nullptr) {
            LongDateTime now = 0;
            GetLongDateTime(&now);
            // Only a time strictly later than now counts. If now is 1000, then 1001 is stored,
            // while 1000, anything earlier and null clear the flag. The old startTime value then
            // stays in the record, hidden by the flag.
            given = *inDT > now;
        }
        if (given) {
            p.flags = p.flags | kPropertiesFlagStartTime;
            p.startTime = *inDT;
        } else {
            p.flags = p.flags & ~kPropertiesFlagStartTime;
        }
    });
}

// A result of 1 with *outDT at 0 means that the job has properties but no start time.
SInt16 GetStartTimeOfJob(JobHandle in, LongDateTime* outDT) noexcept {
    if (in == nullptr || outDT == nullptr) return 0;
    JobPropertiesStruct p{};
    if (!GetPropertiesOfJob(in, &p)) return 0;
    *outDT = (p.flags & kPropertiesFlagStartTime) ? p.startTime.get() : 0;
    return 1;
}

SInt16 SetCommandLineArgumentsOfJob(JobHandle in, const char* inS) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) {
        // Empty and null both mean no arguments here, so a set flag goes with a text that was not
        // empty when stored.
        if (inS == nullptr || inS[0] == 0) {
            p.flags = p.flags & ~kPropertiesFlagCommandLineArguments;
            return;
        }
        p.flags = p.flags | kPropertiesFlagCommandLineArguments;
        StoreText(p.commandLineArguments, sizeof p.commandLineArguments, inS);
    });
}

SInt16 GetCommandLineArgumentsOfJob(JobHandle in, char* outS) noexcept {
    if (in == nullptr || outS == nullptr) return 0;
    JobPropertiesStruct p{};
    if (!GetPropertiesOfJob(in, &p)) return 0;
    outS[0] = 0;
    if (p.flags & kPropertiesFlagCommandLineArguments) {
        // The whole field is copied whatever the text's length, so outS needs room for all of
        // commandLineArguments.
        std::memcpy(outS, p.commandLineArguments, sizeof p.commandLineArguments);
        outS[sizeof p.commandLineArguments - 1] = 0;  // a damaged record may lack it
    }
    return 1;
}

SInt16 SetProxyAddressOfJob(JobHandle in, const char* inS) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) {
        // The address has no flag of its own: a first byte of 0 is what marks it as absent, and
        // the getter tests the same byte.
        if (inS == nullptr || inS[0] == 0)
            p.proxyAddress[0] = 0;
        else
            StoreText(p.proxyAddress, sizeof p.proxyAddress, inS);
    });
}

SInt16 GetProxyAddressOfJob(JobHandle in, char* outS) noexcept {
    if (in == nullptr || outS == nullptr) return 0;
    JobPropertiesStruct p{};
    if (!GetPropertiesOfJob(in, &p)) return 0;
    outS[0] = 0;
    if (p.proxyAddress[0] != 0) {
        // As with the arguments, the full field is copied, so a buffer sized for the visible text
        // alone is too small.
        std::memcpy(outS, p.proxyAddress, sizeof p.proxyAddress);
        outS[sizeof p.proxyAddress - 1] = 0;  // a damaged record may lack it
    }
    return 1;
}

SInt16 SetNameOfJob(JobHandle in, const char* inS) noexcept {
    return ChangeProperties(in, [&](JobPropertiesStruct& p) {
        if (inS == nullptr || inS[0] == 0) {
            p.jobName[0] = 0;
            return;
        }
        // Clearing the field first removes the tail of a longer earlier name: after "render",
        // storing "ab" leaves no "der" behind its terminator. StoreText sets the last byte, which
        // the clearing leaves out.
        std::memset(p.jobName, 0, sizeof p.jobName - 1);
        StoreText(p.jobName, sizeof p.jobName, inS);
    });
}

// ---------------------------------------------------------------------------
// The auto-acquire entry and the tasks per node

SInt32 GetNodeAcquireOfJob(JobHandle in, NodeAutoAcquirePtr outNA, char* ipAddr) noexcept {
    if (in == nullptr) return 0;
    NodeStruct node{};
    if (!GetNodeOfJob(in, 0, &node, nullptr)) return 0;
    SInt32 type = GetNodeStructType(&node);
    // Only node 0 can be the auto-acquire entry. If it is of another type, the result is 0 and
    // neither output is written.
    if (type != kNodeStructTypeAcquire && type != kNodeStructTypeGrid) return 0;
    if (outNA != nullptr) std::memcpy(static_cast<void*>(outNA), &node.n, sizeof *outNA);
    if (ipAddr != nullptr) CopyFieldText(ipAddr, node.ipAddr);
    return 1;
}

// Afterwards the job has the acquire entry as its single node. Later nodes are removed at index 1
// until one is left, since the rest move down each time, and node 0 is then overwritten in place.
// A job without nodes gets the entry added.
SInt16 SetNodeAcquireOfJob(JobHandle in, const NodeAutoAcquireStruct* inNA, const char* ipAddr) noexcept {
    if (in == nullptr || inNA == nullptr) return 0;
    NodeStruct node0{};
    bool hasNode = GetNodeOfJob(in, 0, &node0, nullptr) != 0;
    char address[sizeof node0.ipAddr] = {};
    if (hasNode) {
        // Node 0's address is saved before it is replaced, because a null ipAddr means keeping it.
        // An empty ipAddr is not null and replaces it.
        CopyFieldText(address, node0.ipAddr);
        // The nodes after node 0 go. A job whose composition cannot change
        // (a flattened one) refuses the first removal and stays as it was.
        while (GetJobNumNodes(in) > 1)
            if (!RemoveNodeFromJob(in, 1)) return 0;
    }
    NodeStruct entry{};
    FillNodeAcquireStruct(&entry, inNA->count, inNA->flags, ipAddr != nullptr ? ipAddr : address);
    if (!hasNode) return AddNodeToJob(in, 0, &entry, nullptr) ? 1 : 0;
    return SetNodeOfJob(in, 0, &entry, nullptr) ? 1 : 0;
}

// The job's own nodesPerBox wins when positive and is not capped, so 6 gives 6. Otherwise the
// node's status decides: with 8 processors, osVersion 0x1000 gives 4 and 0x0922 gives 1. A node
// that cannot be read gives 0.
SInt32 GetCountForNodeOfJob(JobHandle jobH, SInt32 node) noexcept {
    if (jobH == nullptr || node < 0) return 0;
    NodeStruct entry{};
    NodeExtraStruct extra{};
    if (!GetNodeOfJob(jobH, node, &entry, &extra)) return 0;
    SInt32 perBox = GetNodesPerBoxOfJob(jobH);
    if (perBox > 0) return perBox;
    // A partition size of 0 switches off the memory limit, so free memory plays no part in this
    // count.
    SInt32 recommended = CalculateRecommendedNodesPerBox(&extra.status, 0);
    return recommended > 4 ? 4 : recommended;
}

}  // extern "C"
