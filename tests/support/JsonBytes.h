// JSON lines read as a program outside this project reads them: Python's
// json module, and the surrogateescape error handler that turns the escapes
// "\udc80" to "\udcff" back into the bytes of a name that is not UTF-8.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Shell.h"

namespace vesko::test {

// The bytes of the string `field` ("a" or "a.b" for a member of a member)
// of each line of `lines`, as /usr/bin/python3 decodes them; nothing when
// Python cannot be run or a line is not JSON (its message in `why`).
inline std::optional<std::vector<std::string>> PythonFieldBytes(const std::string& lines, const std::string& field,
                                                                const std::filesystem::path& scratch,
                                                                std::string& why) {
    if (!std::filesystem::exists("/usr/bin/python3")) {
        why = "no /usr/bin/python3";
        return std::nullopt;
    }
    std::ofstream(scratch / "lines.json", std::ios::binary) << lines;
    const std::string script =
        "import json, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    value = json.loads(line)\n"
        "    for key in sys.argv[2].split('.'):\n"
        "        value = value[key]\n"
        "    print(value.encode('utf-8', 'surrogateescape').hex())\n";
    const auto run = RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                                    ShellQuote((scratch / "lines.json").string()) + " " + ShellQuote(field),
                                scratch / "python.out", scratch / "python.err");
    if (run.status != 0) {
        why = "python3: " + run.err;
        return std::nullopt;
    }
    std::vector<std::string> out;
    std::string hex;
    for (char c : run.out + "\n") {
        if (c != '\n') {
            hex.push_back(c);
            continue;
        }
        if (hex.empty()) continue;
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(bytes);
        hex.clear();
    }
    return out;
}

}  // namespace vesko::test
