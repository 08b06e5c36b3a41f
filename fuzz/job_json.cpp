// Arbitrary bytes as a job description, read as `vesko-job make` reads one:
// parsed with the checks for fields given twice and for nesting too deep,
// then read field by field into job records, and a description that passes
// is written back as JSON and read again. Nothing may crash, and a refusal
// is one short line: what a message quotes of the input is cut short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tools/jobtool/JobJson.h"

namespace {

using vesko::jobtool::Json;

void Require(bool condition) {
    if (!condition) std::abort();
}

// A message names a path of at most kMaxDescriptionDepth steps, each cut
// short, and quotes a cut value: short whatever the input.
void RequireOneShortLine(const std::string& message) {
    Require(message.find('\n') == std::string::npos);
    Require(message.size() < 8192);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json parsed;
    try {
        parsed = vesko::jobtool::ParseDescriptionText(text);
    } catch (const Json::exception&) {
        return 0;  // not JSON; the tool cuts nlohmann's own message
    } catch (const vesko::jobtool::DescriptionError& e) {
        RequireOneShortLine(e.what());
        return 0;
    }
    try {
        const vesko::jobtool::JobDescription d = vesko::jobtool::ReadJobDescription(parsed);
        Require(d.nodes.size() <= size_t(kMaxJobNodes));
        // What was accepted reads again from its own JSON text.
        const Json again = vesko::jobtool::ParseDescriptionText(parsed.dump());
        vesko::jobtool::ReadJobDescription(again);
    } catch (const vesko::jobtool::DescriptionError& e) {
        RequireOneShortLine(e.what());
    }
    return 0;
}
