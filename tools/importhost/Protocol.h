// The messages between the importer host and a bundle's worker process
// (Worker.h), which talk over a socket pair: how a message is framed, what
// each side sends, and how a message is written and read back. Everything
// here works on byte buffers; reading and writing the socket is the
// worker's business.
//
// Framing, both ways (every integer a 32-bit big-endian count):
//
//   length  4  n, the bytes of the message that follow (1 to kMaxMessage)
//   bytes   n  the message; its first byte says what it is
//
// A length of 0 or over kMaxMessage is no message: the stream is damaged
// and the worker is ended (the file it was at hears of a crash).
//
// Messages, after the kind byte:
//
//   host -> worker   'I' text path, text content type   import one file
//                    'J' text path, text content type   import one file and read its facts
//                    'K' byte flags, text path          claim the file, and import it when
//                                                       this worker's bundle claims it (flags:
//                                                       1 read its facts too, 2 it may have a
//                                                       sidecar, 4 the walk listed it as a
//                                                       regular file: see ClaimOf)
//                    'R'                                release the interface and end
//   worker -> host   'L' byte loaded, text error        the plug-in loaded (or why not)
//                    'A' byte imported, count n,        one import's result and its
//                        n times: value key, value value  attributes, in the plug-in's order
//                    'F' as 'A', then count m,          the same with the file's typed
//                        m times: fact                    facts (tools/common/Facts.h)
//                    'C' count                          instances left after the release
//                    'T' byte imported, text            one import's result as the host
//                                                       prints it (see below)
//                    'W' byte claim, text               what a 'K' claim came to: 1 this
//                                                       worker's bundle claims it (text: the
//                                                       content type), 0 no bundle does (text:
//                                                       why the file cannot be read, or empty),
//                                                       2 another bundle does
//
//   text    a count, then that many bytes (UTF-8 as the worker wrote it)
//   byte    0 for false, anything else for true
//   value   's' text | 'b' byte | 'a' count and that many values (arrays
//           nested 16 deep at most; one deeper is written as 'v', and a
//           reply holding one is damaged) | 'v' (any other kind of value,
//           read back as "(value)")
//   fact    text name, byte kind (1 text, 2 integer, 3 real, 4 date),
//           byte list (0 or 1), count k, then k texts for a text fact or
//           k numbers for the others
//   number  8 bytes: an IEEE 754 double, big-endian
//
// The worker sends 'L' once, after loading the plug-in, then one 'A' for
// each 'I' and one 'F' for each 'J' in the order of the requests, and 'C'
// in answer to 'R', after which it ends. A 'K' is answered with a 'W', and
// when that says 1, then the 'A' (or, with flag 1, the 'F') of the import. The host writes many requests
// ahead of their replies. An 'F' for a failed import, or for a file whose
// facts could not be read, holds no facts.
//
// A worker given a text maker by the host (ImportWorker::SetTextMaker,
// before it starts) answers an 'I' or a 'K' with a 'T' in place of the
// 'A': the text is what the host prints of the imported file after its
// path, made in the worker, strict UTF-8 (a reply holding anything else is
// damaged); empty for a failed import. A 'J' (or a 'K' with flag 1) is
// still answered with its 'F'.
//
// The facts of an 'F' are those of the table kFactNames, each at most once
// and in the table's order, with the kind and list the table gives it; a
// fact that is not a list has exactly one value, a list at least one. A
// reply that holds anything else, or bytes after its last fact, is damaged.
//
// A reader never reads past the end of the message it was given: a count
// or a text length that claims more bytes than remain makes the message
// damaged (the reader gives false), whatever the length says; nothing is
// set aside for a count before its items are read. A reader looks at its
// kind byte and gives false for a message of another kind. Bytes left over
// after what a message holds are not looked at (but see ReadImportReply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "tools/common/Facts.h"

namespace vesko::importhost {

// The longest message either side accepts.
inline constexpr std::uint32_t kMaxMessage = 256u << 20;

// The attributes that a plug-in gave, as text, in the order it added them
// (what Attributes in Import.h gives of its dictionary).
using AttributeList = std::vector<std::pair<std::string, std::string>>;

// Appends `payload` framed: its length, then its bytes.
void AppendFrame(std::string& out, std::string_view payload);

// The length that the four bytes at `head` give; false for one that no
// message has (0, or over kMaxMessage).
bool FrameLength(const unsigned char head[4], std::uint32_t& length);

// The next whole message of `buffer` from `at` into `message` (moving `at`
// past it); false when none is whole yet. `bad` is set for a length that no
// message has, after which nothing in the buffer can be read.
bool TakeMessage(std::string_view buffer, std::size_t& at, std::string& message, bool& bad);

// The host's requests: 'I', or 'J' `withFacts`.
std::string EncodeImportRequest(const std::string& path, const std::string& contentType, bool withFacts = false);
std::string EncodeReleaseRequest();

// The worker's replies. An import's reply holds the attributes of
// `attributes` (none when null or when the import failed); given `facts`
// (in the table's order) it is an 'F' that holds them too (none when the
// import failed).
std::string EncodeLoadedReply(bool loaded, const std::string& error);
std::string EncodeImportReply(bool imported, CFDictionaryRef attributes, const tools::FactList* facts = nullptr);
std::string EncodeCountReply(CFIndex left);

// Reads an 'I' request, or given `withFacts` an 'I' or a 'J' (and sets it
// for a 'J'); false when it is not one or is damaged.
bool ReadImportRequest(std::string_view message, std::string& path, std::string& contentType,
                       bool* withFacts = nullptr);

// Reads an 'L' reply: whether the plug-in loaded and the error text (empty
// when damaged); false when it is not one or is damaged.
bool ReadLoadedReply(std::string_view message, bool& loaded, std::string& error);

// Reads an 'A' reply: whether the file imported and its attributes as text
// (see Attributes in Import.h; a key named again keeps its place and takes
// the later value; none for a failed import, whatever the reply holds).
// False when it is not one or is damaged. A reply whose
// keys are all texts and values all texts or booleans, all UTF-8, is read
// straight into text and must end with its last attribute; any other goes
// through a dictionary, where a key or value that is not UTF-8 text drops
// its attribute (an element of an array drops from the array, the rest
// read in place) and bytes after the last attribute are not looked at.
//
// Given `facts`, an 'F' reply is read too: its attributes as an 'A''s,
// then its facts into `facts` (none for an 'A' or a failed import). An 'F'
// is damaged when its facts break the rules above, whichever way its
// attributes were read.
bool ReadImportReply(std::string_view message, bool& imported, AttributeList& attributes,
                     tools::FactList* facts = nullptr);

// A 'T' reply (see above) and its reader: false when the message is not
// one, is damaged, or holds text that is not strict UTF-8; a failed
// import's text is read as empty.
std::string EncodeTextReply(bool imported, const std::string& text);
bool ReadTextReply(std::string_view message, bool& imported, std::string& text);

// Reads a 'C' reply: the instances left; false when it is not one or is
// damaged.
bool ReadCountReply(std::string_view message, std::uint32_t& left);

// A 'K' request, and its 'W' reply (see above), with their readers; false
// when the message is not one or is damaged.
enum class ClaimAnswer : char { kNone = 0, kThisBundle = 1, kOtherBundle = 2 };
std::string EncodeClaimRequest(const std::string& path, bool withFacts, bool mayHaveSidecar, bool plainFile = false);
bool ReadClaimRequest(std::string_view message, std::string& path, bool& withFacts, bool& mayHaveSidecar,
                      bool* plainFile = nullptr);
std::string EncodeClaimReply(ClaimAnswer answer, const std::string& text);
bool ReadClaimReply(std::string_view message, ClaimAnswer& answer, std::string& text);

}  // namespace vesko::importhost
