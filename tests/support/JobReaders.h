// One routine that asks a job every reader the library has, shared by the
// job tests (which compare the answers of two jobs) and the fuzz targets
// that read stored jobs (which look for reads outside a block). Header only,
// with no test framework, so the fuzz targets can use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/jobs/Jobs.h"

namespace vesko::test {

// What the readers give: the bytes of every record, the results, the
// indexes found by name and address.
struct JobAnswers {
    using Bytes = std::vector<std::uint8_t>;
    SInt32 numFiles = 0, numNodes = 0;
    std::vector<Bytes> files, nodes, extras;
    Bytes origin, props;
    SInt16 propsResult = 0;
    std::string name;
    SInt16 nameResult = 0;
    std::vector<SInt32> fileIndex, nodeIndex;

    bool operator==(const JobAnswers&) const = default;
};

template <typename T>
JobAnswers::Bytes RecordBytes(const T& record) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&record);
    return JobAnswers::Bytes(b, b + sizeof record);
}

// Asks every reader of `job`, over every index it names and one past each
// end (at most `limit` + 1 of each, for jobs whose counts are not to be
// trusted), and the node and file lists by the names and addresses found
// and by a few fixed ones.
inline JobAnswers AskEveryReader(JobHandle job, SInt32 limit = INT32_MAX - 1) {
    JobAnswers a{};
    a.numFiles = GetJobNumFiles(job);
    a.numNodes = GetJobNumNodes(job);
    IsJobHandleFlattened(job);
    for (SInt32 i = -1; i <= a.numFiles && i <= limit; ++i) {
        FSSpec f{};
        if (GetFileOfJob(job, i, &f))
            a.files.push_back(RecordBytes(f));
        else
            a.files.push_back({});
        Str255 name{};
        std::memcpy(name, f.name, 64);
        a.fileIndex.push_back(IndexOnJobFileList(job, name));
    }
    for (SInt32 i = -1; i <= a.numNodes && i <= limit; ++i) {
        NodeStruct n{};
        NodeExtraStruct x{};
        if (GetNodeOfJob(job, i, &n, &x)) {
            a.nodes.push_back(RecordBytes(n));
            a.extras.push_back(RecordBytes(x));
        } else {
            a.nodes.push_back({});
            a.extras.push_back({});
        }
        GetNodeOfJob(job, i, &n, nullptr);
        GetNodeStructType(&n);
        IsNodeGridJobStruct(&n);
        char nodeName[33] = {};
        std::memcpy(nodeName, n.n.name, 32);
        a.nodeIndex.push_back(IndexOnJobNodeList(job, nodeName, nullptr));
        char address[sizeof n.ipAddr + 1] = {};
        std::memcpy(address, n.ipAddr, sizeof n.ipAddr);
        a.nodeIndex.push_back(IndexOnJobNodeList(job, nullptr, address));
        a.nodeIndex.push_back(OnJobNodeList(job, nodeName, address));
    }
    // Fixed names and addresses, and empty and missing ones.
    OnJobNodeList(job, "node", nullptr);
    OnJobNodeList(job, "", "10.0.0.1");
    IndexOnJobNodeList(job, "node", "10.0.0.1");
    IndexOnJobNodeList(job, nullptr, "");
    const unsigned char results[] =
        "\x07"
        "results";
    IndexOnJobFileList(job, results);

    NodeStruct origin{};
    if (GetOriginOfJob(job, &origin)) a.origin = RecordBytes(origin);
    JobPropertiesStruct props{};
    a.propsResult = GetPropertiesOfJob(job, &props);
    a.props = RecordBytes(props);
    GetPropertiesFlagsOfJob(job);
    char name[256] = {};
    a.nameResult = GetNameOfJob(job, name);
    a.name = name;
    return a;
}

}  // namespace vesko::test
