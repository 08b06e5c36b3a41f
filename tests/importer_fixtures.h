// Job documents for the importer's tests, made with the job library as any
// saver makes them, and the file checks that show an import changed nothing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/VeskoDataStructures.h"
#include "library/VeskoLaunchEngine.h"
#include "platform/files/Files.h"
#include "tests/support/TestSupport.h"

namespace vesko::test {

struct JobDescription {
    std::string jobName;             // empty: none
    std::vector<std::string> files;  // Mac Roman names, file 0 first
    bool withProperties = true;
    JobPropertiesStruct properties{};
};

inline void SetText(char* field, std::size_t room, const std::string& text) {
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), std::min(text.size(), room - 1));
}

inline FSSpec FileNamed(const std::string& name) {
    FSSpec spec{};
    spec.vRefNum = -1;
    spec.parID = 2;
    spec.name[0] = static_cast<unsigned char>(std::min<std::size_t>(name.size(), 63));
    std::memcpy(spec.name + 1, name.data(), spec.name[0]);
    return spec;
}

// A new expanded job as described; null when the library refuses a step.
inline JobHandle MakeJob(const JobDescription& d) {
    JobHandle job = NewJobHandle();
    if (!job) return nullptr;
    for (std::size_t i = 0; i < d.files.size(); ++i) {
        FSSpec f = FileNamed(d.files[i]);
        if (!AddFileToJob(job, SInt32(i), &f)) {
            DisposeJobHandle(job);
            return nullptr;
        }
    }
    if (d.withProperties) {
        JobPropertiesStruct p = d.properties;
        if (!d.jobName.empty()) SetText(p.jobName, sizeof p.jobName, d.jobName);
        if (!SetPropertiesOfJob(job, &p)) {
            DisposeJobHandle(job);
            return nullptr;
        }
    }
    return job;
}

// Saves the job described as a job document at `path`.
inline void SaveJobDocument(const std::filesystem::path& path, const JobDescription& d) {
    JobHandle job = MakeJob(d);
    ASSERT_NE(job, nullptr);
    FSSpec spec = PathToFSSpec(path);
    EXPECT_EQ(SaveJobHandleToFSSpec(job, &spec, 0, 0), noErr) << path;
    DisposeJobHandle(job);
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file's bytes and modification time, to show that nothing changed it.
struct FileState {
    std::string bytes;
    long long mtimeNs = 0;

    static FileState Of(const std::filesystem::path& path) {
        FileState s;
        s.bytes = ReadBytes(path);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) s.mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        return s;
    }
    bool operator==(const FileState&) const = default;
};

// File names that the tools' outputs must keep apart and carry whole: bytes
// that are not UTF-8 (three of them alike once replaced by U+FFFD), a name
// really holding backslash-x-f-f, a line feed, and an escape sequence a
// terminal would act on.
inline const std::vector<std::string> kHostileNames = {
    "x\xff.job", "x\xfe.job", "x\xc3.job", "x\\xff.job", "new\nline.job", "esc\x1b[2J.job",
};

// `d` saved as `folder`/`name`, whatever the name holds: a name the job
// library refuses (not Mac Roman) is saved under a plain one and renamed,
// with its sidecar file.
inline std::filesystem::path SaveJobDocumentAs(const std::filesystem::path& folder, const std::string& name,
                                               const JobDescription& d) {
    const std::filesystem::path plain = folder / "saved-under-a-plain-name.job", path = folder / name;
    std::filesystem::create_directories(folder);
    SaveJobDocument(plain, d);
    std::filesystem::rename(plain, path);
    const std::filesystem::path sidecar = folder / ("._" + plain.filename().string());
    if (std::filesystem::exists(sidecar)) std::filesystem::rename(sidecar, folder / ("._" + name));
    return path;
}

}  // namespace vesko::test
