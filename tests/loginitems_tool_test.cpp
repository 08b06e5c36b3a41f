// vesko-login-items, run as a user runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/login_fixture.h"

namespace vesko::test {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VESKO_BINARY_DIR) + "/bin/vesko-login-items";

class LoginItemsTool : public ::testing::Test {
protected:
    // Standard output of the tool (stderr into `err`), and its exit status.
    std::string Tool(const std::string& args, int* status, std::string* err = nullptr) {
        std::string errFile = (home / "stderr").string();
        std::string out =
            RunShell("env -u VESKO_HOST_ROOT " + ShellQuote(kTool) + " " + args + " 2>" + ShellQuote(errFile), status);
        if (err) *err = Slurp(errFile);
        fs::remove(errFile);
        return out;
    }
    std::string Root() const { return "--root " + ShellQuote(home.str()); }
    TempDir home;
};

TEST_F(LoginItemsTool, ListsAndAdds) {
    int status = 0;
    EXPECT_EQ(Tool(Root() + " list", &status), "");
    EXPECT_EQ(status, 0);
    fs::create_directories(home / "Applications" / "Vesko & Co.app");
    const std::string app = (home / "Applications" / "Vesko & Co.app").string();
    EXPECT_EQ(Tool(Root() + " add " + ShellQuote(app), &status), app + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Tool(Root() + " add " + ShellQuote(app), &status), app + "\n");  // once only
    EXPECT_EQ(Tool(Root() + " list", &status), app + "\n");
    auto json = nlohmann::json::parse(Tool(Root() + " list --json", &status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(json["items"].size(), 1u);
    EXPECT_EQ(json["items"][0]["path"], app);
    EXPECT_EQ(json["items"][0]["hide"], false);
    EXPECT_EQ(json["preferences"], (home / "Library" / "Preferences" / "loginwindow.plist").string());
    // The setting names the root as well.
    EXPECT_EQ(RunShell("VESKO_HOST_ROOT=" + ShellQuote(home.str()) + " " + ShellQuote(kTool) + " list", &status),
              app + "\n");
}

TEST_F(LoginItemsTool, ErrorsAndUsage) {
    int status = 0;
    std::string err;
    Tool(Root() + " add " + ShellQuote((home / "missing.app").string()), &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "vesko-login-items: " + (home / "missing.app").string() + ": no such application\n");
    fs::create_directories(home / "Library" / "Preferences");
    std::ofstream(home / "Library" / "Preferences" / "loginwindow.plist") << "not a list";
    Tool(Root() + " list", &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "vesko-login-items: " + (home / "Library" / "Preferences" / "loginwindow.plist").string() +
                       ": is not a property list dictionary\n");
    Tool("frobnicate", &status, &err);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "vesko-login-items: unknown subcommand \"frobnicate\" (list or add; see --help)\n");
    Tool("", &status, &err);
    EXPECT_EQ(status, 2);
    Tool("add", &status, &err);
    EXPECT_EQ(status, 2);
    Tool("--root /no/such/folder list", &status, &err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "vesko-login-items: /no/such/folder: no such folder\n");
    EXPECT_NE(Tool("--help", &status).find("Usage: vesko-login-items"), std::string::npos);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vesko::test
