// Text as the tools show it to a person on a terminal: in backslash
// escapes, as `ls -b` shows file names, so that a name or a value cannot
// end a line early, send commands to the terminal or pass for another:
//
//   \\          a backslash
//   \n \r \t    a line feed, a carriage return, a tab
//   \xNN        any other control character (C0, DEL, and the C1 ones,
//               U+0080 to U+009F, as their two UTF-8 bytes), and every
//               byte that is not part of strict UTF-8 (two hex digits, in
//               capitals)
//
// Everything else (printable strict UTF-8) is left as it is. So the byte
// 0xFF shows as \xFF and the four characters backslash-x-F-F as \\xFF.
#pragma once

#include <string>
#include <string_view>

namespace vesko::tools {

// `text` in the escapes above; with `quotes`, a double quote is \" as well
// (for a value shown between quotes).
std::string ShownText(std::string_view text, bool quotes = false);

}  // namespace vesko::tools
