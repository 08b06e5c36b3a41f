// The folders that a status lists for the documents an index holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/indexstore/TopFolders.h"

namespace {

using vesko::indexstore::FolderCount;
using vesko::indexstore::TopFolders;

TEST(TopFolders, GroupsDocumentsUnderTheDeepestFolderThatHoldsThem) {
    using Folders = std::vector<FolderCount>;
    const struct {
        const char* label;
        std::vector<std::string> paths;  // in the index's (byte) order
        Folders folders;
    } cases[] = {
        {"none", {}, {}},
        {"one document", {"/home/alice/jobs/a.job"}, {{"/home/alice/jobs", 1}}},
        {"one tree",
         {"/home/alice/jobs/2005/a.job", "/home/alice/jobs/2005/b.job", "/home/alice/jobs/2006/c.job"},
         {{"/home/alice/jobs", 3}}},
        {"two trees of one home", {"/home/alice/archive/a.job", "/home/alice/jobs/b.job"}, {{"/home/alice", 2}}},
        {"two homes",
         {"/home/alice/jobs/a.job", "/home/bob/runs/b.job", "/srv/jobs/x/c.job"},
         {{"/home/alice/jobs", 1}, {"/home/bob/runs", 1}, {"/srv/jobs/x", 1}}},
        // A name that sorts between a folder and what lies below it.
        {"a name with a space",
         {"/home/alice jobs/a.job", "/home/alice/jobs/b.job", "/home/alice/jobs/c.job"},
         {{"/home/alice jobs", 1}, {"/home/alice/jobs", 2}}},
        // A document near the root holds the groups below its folder.
        {"a document one level down", {"/srv/a.job", "/srv/jobs/x/b.job", "/srv/runs/c.job"}, {{"/srv", 3}}},
        {"a document at the root", {"/a.job", "/home/alice/b.job"}, {{"/", 2}}},
        {"a folder and one beside it named alike",
         {"/data/jobs/a.job", "/data/jobs2/b.job"},
         {{"/data/jobs", 1}, {"/data/jobs2", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TopFolders top;
        for (const auto& p : c.paths) top.Add(p);
        EXPECT_EQ(top.Folders(), c.folders);
    }
}

}  // namespace
