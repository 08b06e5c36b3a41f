// vesko-login-items: lists the login items of the login window's
// preferences under the host root, and registers an application as one.
//
//   vesko-login-items [--root DIR] list [--json]
//   vesko-login-items [--root DIR] add APPLICATION [--json]
//   vesko-login-items --help | --version
//
// The preferences are Library/Preferences/loginwindow.plist under the host
// root (--root, else VESKO_HOST_ROOT, else $XDG_DATA_HOME/vesko/host): point
// it at a Mac home folder to register the application for that user.
// Output goes to stdout, diagnostics to stderr. Exit status: 0 success,
// 1 failure (a file that cannot be read or written, an application that is
// not there), 2 wrong usage.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/VeskoUtil.h"
#include "library/login/LoginItems.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/Preferences.h"
#include "platform/files/Folders.h"
#include "tools/common/CommandLine.h"
#include "tools/common/StandardDescriptors.h"
#include "tools/common/ToolOutput.h"

namespace {

constexpr const char* kProgram = "vesko-login-items";
constexpr int kFailure = 1;
constexpr int kUsage = vesko::tools::kUsageStatus;
// This tool's words for output that was lost.
constexpr const char* kOutputLost = "standard output cannot be written";

struct LoginItem {
    std::string path;
    bool hide = false;
};

// Where the login window's preferences are (the file need not exist).
std::string PreferencesFile() {
    std::string folder;
    OSErr e = vesko::files::FolderPath(kUserDomain, kPreferencesFolderType, false, &folder);
    if (e == fnfErr) return vesko::files::HostRoot() + "/Library/Preferences/" + vesko::login::kLoginWindowFile;
    if (e != noErr)
        throw std::runtime_error(vesko::files::HostRoot() + ": the preferences folder cannot be used (error " +
                                 std::to_string(e) + ")");
    return folder + "/" + vesko::login::kLoginWindowFile;
}

// The login items of the preferences file; none when there is no file.
std::vector<LoginItem> ReadItems(const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return {};
    std::string problem;
    CFPropertyListRef list = vesko::cf::CreatePropertyListFromFile(file.c_str(), &problem);
    if (list == nullptr || CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        CFRelease(list);
        throw std::runtime_error(
            file + ": " +
            (list == nullptr && problem != "is not a property list" ? problem : "is not a property list dictionary"));
    }
    std::vector<LoginItem> items;
    const void* array =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("AutoLaunchedApplicationDictionary"));
    if (array != nullptr && CFGetTypeID(array) == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(array);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            const void* entry = CFArrayGetValueAtIndex(a, i);
            if (CFGetTypeID(entry) != CFDictionaryGetTypeID()) continue;
            auto d = static_cast<CFDictionaryRef>(entry);
            const void* path = CFDictionaryGetValue(d, CFSTR("Path"));
            if (CFGetTypeID(path) != CFStringGetTypeID()) continue;
            const void* hide = CFDictionaryGetValue(d, CFSTR("Hide"));
            items.push_back(
                {vesko::cf::ToUtf8(static_cast<CFStringRef>(path)),
                 CFGetTypeID(hide) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(hide))});
        }
    }
    CFRelease(list);
    return items;
}

int List(bool json) {
    const std::string file = PreferencesFile();
    std::vector<LoginItem> items = ReadItems(file);
    if (json) {
        nlohmann::json out = {{"preferences", file}, {"items", nlohmann::json::array()}};
        for (const auto& item : items) out["items"].push_back({{"path", item.path}, {"hide", item.hide}});
        std::cout << out.dump(2) << '\n';
    } else {
        for (const auto& item : items) std::cout << item.path << (item.hide ? "\t(hidden)" : "") << '\n';
    }
    return 0;
}

// The application's path as the Mac sees it: an absolute path is looked for
// under the host root (/Applications/Vesko.app is ROOT/Applications/Vesko.app);
// a path on this machine that lies under the root is taken as well.
std::string MacPathOf(const std::string& application) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(vesko::files::HostRoot(), ec);
    const fs::path given = fs::path(application).lexically_normal();
    if (!ec && given.is_absolute() && fs::exists(root / given.relative_path(), ec)) return given.string();
    const fs::path here = fs::weakly_canonical(fs::absolute(application, ec), ec);
    const fs::path under = ec ? fs::path() : here.lexically_relative(root);
    if (!under.empty() && *under.begin() != ".." && fs::exists(here, ec))
        return under == "." ? std::string("/") : "/" + under.string();
    throw std::runtime_error(application + ": no such application under the host root " +
                             (ec ? vesko::files::HostRoot() : root.string()));
}

int Add(const std::string& application, bool json) {
    const std::string path = MacPathOf(application);
    if (path.size() > 255) throw std::runtime_error(application + ": its path is longer than 255 bytes");
    const std::string file = PreferencesFile();
    OSStatus r = PlacePathInLoginItemsPList(path.c_str());
    if (r != 0) {
        const std::string problem = vesko::cf::PreferencesProblem(CFSTR("loginwindow"));
        throw std::runtime_error(
            file + ": " +
            (problem.empty() ? path + " could not be registered (error " + std::to_string(r) + ")" : problem));
    }
    if (json)
        std::cout << nlohmann::json{{"preferences", file}, {"path", path}, {"result", r}}.dump(2) << '\n';
    else
        std::cout << path << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!vesko::tools::OpenStandardDescriptors()) return kFailure;
    CLI::App app{"Lists the login items of the login window's preferences and registers an application as one.",
                 kProgram};
    app.require_subcommand(1);
    vesko::tools::AddVersionFlag(app, kProgram);
    app.footer(
        "The preferences are Library/Preferences/loginwindow.plist under the host root: --root, else\n"
        "VESKO_HOST_ROOT, else $XDG_DATA_HOME/vesko/host. Exit status: 0 success, 1 failure, 2 wrong usage.");
    std::string root, application;
    bool json = false;
    app.add_option("--root", root, "The host root (a Mac home folder, for instance)")->type_name("DIR");
    CLI::App* list = app.add_subcommand("list", "Print the login items' paths, one per line");
    list->add_flag("--json", json, "Print JSON: the preferences file and each item's path and hide flag");
    CLI::App* add = app.add_subcommand("add", "Register an application (its path) as a login item");
    add->add_option("APPLICATION", application, "The application (a file or a bundle folder)")->required();
    add->add_flag("--json", json, "Print JSON: the preferences file, the path and the result");

    if (vesko::tools::UnknownSubcommand(kProgram, argc, argv, {list, add})) return kUsage;
    if (auto exit = vesko::tools::ParseCommandLine(app, kProgram, kOutputLost, argc, argv)) return *exit;
    try {
        if (!root.empty()) {
            std::error_code ec;
            if (!std::filesystem::is_directory(root, ec)) throw std::runtime_error(root + ": no such folder");
            ::setenv("VESKO_HOST_ROOT", std::filesystem::absolute(root).c_str(), 1);
        }
        int status = *list ? List(json) : Add(application, json);
        if (!vesko::tools::OutputWritten(kProgram, kOutputLost)) return kFailure;
        return status;
    } catch (const std::exception& e) {
        vesko::tools::PrintError(kProgram, e.what());
        return kFailure;
    }
}
