// The records of a stored job and their texts. See StoredJob.h.
#include "tools/jobtool/StoredJob.h"

#include <cstring>
#include <stdexcept>

#include "platform/files/Files.h"
#include "tools/jobtool/JobJson.h"

namespace vesko::jobtool {

std::string ToUtf8(const unsigned char* text, size_t length) {
    // A Mac Roman character takes at most three bytes in UTF-8, so 10 bytes of text get a 31-byte
    // buffer, which is then cut to the length the conversion returns.
    std::string out(length * 3 + 1, '\0');
    out.resize(files::MacRomanToUtf8(text, length, out.data(), out.size()));
    return out;
}

std::string FieldToUtf8(const char* field, size_t room) {
    return ToUtf8(reinterpret_cast<const unsigned char*>(field), strnlen(field, room));
}

std::string NodeEntryName(const NodeStruct& node) {
    // The entry's type decides which member of n is read; every type but acquire and grid is taken
    // to hold a name.
    switch (GetNodeStructType(&node)) {
        case kNodeStructTypeAcquire: return "acquire " + std::to_string(node.n.nodeAcquire.count.get()) + " nodes";
        case kNodeStructTypeGrid:
            return "grid " + std::to_string(node.n.grid.firstIndex.get()) + " to " +
                   std::to_string(node.n.grid.lastIndex.get()) + " by " + std::to_string(node.n.grid.increment.get());
        default: return FieldToUtf8(node.n.name);
    }
}

StoredJob ReadJobRecords(JobHandle job) {
    // Must come before the header is dereferenced for its flags.
    if (!job) throw std::runtime_error("no job");
    StoredJob out;
    out.flags = jobs::Deref(job)->flags;
    for (SInt32 i = 0; i < GetJobNumFiles(job); ++i) {
        // Zeroed anew on each pass, so nothing of the previous file can carry over into this one.
        auto file = ZeroRecord<FSSpec>();
        if (!GetFileOfJob(job, i, &file)) throw std::runtime_error("files[" + std::to_string(i) + "] cannot be read");
        out.files.push_back(file);
    }
    out.origin = ZeroRecord<NodeStruct>();
    if (!GetOriginOfJob(job, &out.origin)) throw std::runtime_error("the origin cannot be read");
    for (SInt32 i = 0; i < GetJobNumNodes(job); ++i) {
        StoredNode node{ZeroRecord<NodeStruct>(), ZeroRecord<NodeExtraStruct>()};
        // One failed entry abandons the whole read, so a caller never gets a partial job.
        if (!GetNodeOfJob(job, i, &node.entry, &node.extra))
            throw std::runtime_error("nodes[" + std::to_string(i) + "] cannot be read");
        out.nodes.push_back(node);
    }
    auto p = ZeroRecord<JobPropertiesStruct>();
    // Unlike the other records, properties may be absent: a failed read leaves them unset instead
    // of throwing.
    if (GetPropertiesOfJob(job, &p)) out.properties = p;
    return out;
}

}  // namespace vesko::jobtool
