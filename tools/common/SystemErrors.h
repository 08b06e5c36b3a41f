// The system's text for an error, as the tools' messages show it.
#pragma once

#include <string>
#include <system_error>

namespace vesko::tools {

// The system's text for `ec`, starting in lower case as the tools' own
// messages do ("permission denied"); a missing file is "no such file or
// folder".
std::string Reason(const std::error_code& ec);

// The same for the current `errno`.
std::string ErrnoReason();

}  // namespace vesko::tools
