// The index against Recoll over the same generated documents: for single
// ASCII words both find the same documents. Recoll reads each document
// through the job tool's text command, which prints the keyword text that
// the importer stores.
#include <fstream>
#include <random>
#include <set>

#include "tests/index_fixtures.h"

namespace {

namespace fs = std::filesystem;
using vesko::test::IndexFixture;
using vesko::test::NamedJob;
using vesko::test::ShellQuote;

constexpr const char* kWords[] = {"amber",  "basalt", "cobalt", "dune",   "ember",  "fjord",  "granite", "harbor",
                                  "indigo", "jasper", "kelp",   "lagoon", "marble", "nectar", "onyx",    "pebble",
                                  "quartz", "reef",   "sierra", "tundra", "umber",  "violet", "willow",  "zephyr"};

class RecollTest : public IndexFixture {
protected:
    // Recoll's configuration for the documents folder, in a folder of its own.
    fs::path Configure() {
        fs::path conf = dir_ / "recoll";
        fs::create_directories(conf);
        std::ofstream(conf / "recoll.conf") << "topdirs = " << docs_.string() << "\n"
                                            << "indexstemminglanguages =\n"
                                            << "skippedNames+ = ._*\n"
                                            << "loglevel = 1\n";
        std::ofstream(conf / "mimemap") << ".job = application/x-vesko-job\n";
        std::ofstream(conf / "mimeconf") << "[index]\napplication/x-vesko-job = exec " << Tool("vesko-job")
                                         << " text;mimetype=text/plain;charset=utf-8\n";
        return conf;
    }
    std::set<std::string> Recoll(const fs::path& conf, const std::string& word) {
        std::string cmd =
            Env() + " recollq -c " + ShellQuote(conf.string()) + " -b " + ShellQuote(word) + " 2>/dev/null";
        std::set<std::string> found;
        FILE* p = popen(cmd.c_str(), "r");
        char line[4096];
        while (p && fgets(line, sizeof line, p)) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            if (s.starts_with("file://")) found.insert(s.substr(7));
        }
        if (p) pclose(p);
        return found;
    }
    std::set<std::string> Ours(const std::string& word) {
        auto r = Find({word});
        std::set<std::string> found;
        for (const auto& l : r.lines()) found.insert(l);
        return found;
    }
};

TEST_F(RecollTest, SingleWordsFindTheSameDocuments) {
    ASSERT_EQ(std::system("command -v recollindex >/dev/null && command -v recollq >/dev/null"), 0)
        << "Recoll (Debian's recollcmd) is not installed; scripts/dev installs it";
    std::mt19937 random(17);
    auto word = [&] { return std::string(kWords[random() % std::size(kWords)]); };
    for (int i = 0; i < 60; ++i) {
        std::vector<std::string> files;
        for (unsigned f = 0; f < 1 + random() % 3; ++f) files.push_back(word());
        // Names in upper and mixed case too: both searches ignore case.
        std::string name = word() + " " + word();
        if (i % 3 == 0) name[0] = char(std::toupper(name[0]));
        Document("set" + std::to_string(i % 4) + "/d" + std::to_string(i) + ".job", NamedJob(name, files));
    }
    ASSERT_EQ(Index({"update", docs_.string()}).status, 0);
    fs::path conf = Configure();
    std::string index = Env() + " recollindex -c " + ShellQuote(conf.string()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(index.c_str()), 0);

    std::size_t compared = 0;
    for (const char* w : kWords) {
        SCOPED_TRACE(w);
        auto ours = Ours(w);
        EXPECT_EQ(ours, Recoll(conf, w));
        compared += ours.size();
    }
    // Words every document holds, and one that none does.
    for (const char* w : {"job", "nothing"}) {
        SCOPED_TRACE(w);
        EXPECT_EQ(Ours(w), Recoll(conf, w));
    }
    EXPECT_GT(compared, 60u);
}

}  // namespace
