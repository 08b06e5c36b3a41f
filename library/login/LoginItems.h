// Login item registration: the application is started by the host at
// login (an item of the login window's preferences) or, on systems before
// Mac OS X, at boot (an alias in the Startup Items folder).
//
// The login window's preferences are "loginwindow.plist" in the user's
// preferences folder (FindFolder, user domain, 'pref'), the domain
// "loginwindow"; the login items are the array under
// "AutoLaunchedApplicationDictionary", one dictionary per item with "Hide"
// (false) and "Path" (the application's POSIX path).
//
// Two methods write an item. The text method edits the file as text with a
// few searches and three templates; the preferences method, which runs
// whenever the text method fails, stores the item through CFPreferences.
// The text method never damages the file: the edited text is written into a
// new file beside it that then takes its place (FSpExchangeFiles), and a
// text it cannot edit soundly (not XML, a zero byte in it, no room, an item
// without its path, or an edit whose result no property-list reader would
// take) is left alone and handed to the preferences method.
#pragma once

#include "platform/MacTypes.h"
#include "platform/cf/CoreFoundation.h"
#include "library/resources/ResourceWrite.h"
#include "platform/files/Files.h"

// The word that marks this product's login item (its creator code is
// kVeskoCreator, 'VSKO').
constexpr const char* kVeskoProductWord = "Vesko";
// Creator and type of a preferences file that the text method creates.
constexpr OSType kLoginPrefsCreator = FourCC("R*ch");
constexpr OSType kLoginPrefsType = FourCC("TEXT");

extern "C" {

// Registers the running application (the first process whose signature is
// 'VSKO') to start at login on Mac OS X (the text method, with its
// fallback), or at boot on earlier systems (an alias in the system disk's
// Startup Items folder). 0 on success; -1 when the application is not
// running or the Startup Items folder cannot be found; otherwise the
// method's result.
VESKO_API OSStatus HaveOSStartMeOnBoot(void) noexcept;

// The text method, falling back on the preferences method: 0 when the item
// is in place; otherwise the preferences method's result (0 or -50); for an
// empty path the path conversion's error, or -1.
VESKO_API OSStatus PlaceFSSpecInLoginItemsPList(const FSSpec* inFS) noexcept;

// The same for the application's path as the host sees it (at most 255
// bytes; paramErr otherwise). The reason of a failure of the preferences
// method is vesko::cf::PreferencesProblem of the domain.
VESKO_API OSStatus PlacePathInLoginItemsPList(const char* path) noexcept;

// The preferences method: 0 when an item holding `path` is there (made now
// or found), or when this product's item (the last whose key or string value
// holds kVeskoProductWord and that has a path, as the text method takes it)
// now has the path; paramErr (-50) on any failure.
VESKO_API OSStatus PlacePathInLoginItemsUsingCFPref(const char* path) noexcept;

// True when a dictionary among the entries of `theArray` in `range` holds
// `data` as one of its values.
VESKO_API Boolean CFArrayContainsKeyValue(CFArrayRef theArray, CFRange range, CFStringRef data) noexcept;

// From inside an element whose opening tag has been passed (nextOn for the
// next opening tag's search, nextOff for the closing tag's), the position
// just past the closing tag that ends it, nested elements of the same name
// counted; null when an argument is null or empty or the text runs out of
// closing tags. The texts are zero-terminated; nothing past the terminator
// of the text is read.
VESKO_API char* AdvancePastPListItem(const char* nextOn, const char* nextOff, const char* onDelim,
                                     const char* offDelim) noexcept;

// The number of `delim` elements in `in` ("dict" counts "<dict>" ...
// "</dict>"), nested ones not counted, to the end of the text; an element
// without its closing tag is counted and ends the count. 0 for null
// arguments and for names of more than 28 characters.
VESKO_API SInt32 CountPListDelimiters(const char* in, const char* delim) noexcept;

// Makes an alias file of `targetFS` in the folder vRef/parID: the target's
// name cut to 25 bytes, then " alias"; the target's creator; type 'adrp'
// for an application, 'fdrp' for a folder, else the target's type; one
// 'alis' resource, ID 0, holding the alias record (relative to relFS when
// given); the alias flag set. -1 for a null target; otherwise the result of
// the last Finder information call, or the error that stopped it.
VESKO_API OSErr MakeAliasFileOfFSSpec(const FSSpec* targetFS, SInt16 vRef, SInt32 parID, const FSSpec* relFS) noexcept;

}  // extern "C"

namespace vesko::login {

// The name of the preferences file, and the domain.
constexpr const char* kLoginWindowFile = "loginwindow.plist";
constexpr const char* kLoginWindowDomain = "loginwindow";
constexpr const char* kLoginItemsKey = "AutoLaunchedApplicationDictionary";

// The text method alone (no fallback), for tests and tools: its result
// before the preferences method would run.
VESKO_API OSStatus PlacePathInLoginItemsAsText(const char* path);

}  // namespace vesko::login
