/*
 * Turns error codes into message text; the `errno` form wraps its number in the generic category
 * and takes the same path as the rest.
 */
#include "tools/common/SystemErrors.h"

#include <cerrno>

namespace vesko::tools {

std::string Reason(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return "no such file or folder";
    std::string text = ec.message();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return text;
}

std::string ErrnoReason() { return Reason(std::error_code(errno, std::generic_category())); }

}  // namespace vesko::tools
