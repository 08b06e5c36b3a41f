// Gestalt: answers to questions about the host, by four-character selector.
//
// Selectors answered:
//   'sysv'  the system version word in packed decimal digits (0x1049 is
//           10.4.9), from the setting VESKO_SYSTEM_VERSION: a dotted version
//           ("10.4.9", "10.3", "9.2.2") or a hex word ("0x1049"). Without the
//           setting, or when it does not parse, 0x1049. A digit of a dotted
//           version above 9 reads as 9, as the host caps it.
//   'fs  '  file-system attributes: bit 5 (the HFS Plus volume calls, such
//           as PBXGetVolInfoSync) set, unless a test aid (GestaltTestAids.h)
//           clears it.
// Any other selector fails with gestaltUndefSelectorErr and leaves
// *response unchanged.
//
// The test aids (make every call fail, count the calls) are in
// GestaltTestAids.h.
#pragma once

#include "platform/MacTypes.h"

enum : OSErr { gestaltUndefSelectorErr = -5551 };

constexpr OSType gestaltSystemVersion = FourCC("sysv");
constexpr OSType gestaltFSAttr = FourCC("fs  ");

extern "C" {

// noErr and *response set, or an error code with *response unchanged;
// paramErr for a null response.
VESKO_API OSErr Gestalt(OSType selector, SInt32* response) noexcept;

}  // extern "C"

namespace vesko::toolbox {

// The version word a VESKO_SYSTEM_VERSION text stands for; 0 when it does
// not parse.
VESKO_API UInt32 ParseSystemVersion(const char* text);

}  // namespace vesko::toolbox
