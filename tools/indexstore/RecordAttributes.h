// The attributes of one indexed document by name, as vesko-mdls lists them
// and vesko-mdfind shows (-attr) and sorts (--sort) by them: each a typed
// value (a tools::Fact), written in the host's metadata forms.
//
// A record's attributes are the importer's three texts (kMDItemFSName,
// kMDItemDisplayName, kMDItemTextContent), kMDItemPath, kMDItemContentType,
// the facts the index keeps (tools/common/Facts.h), and three of the index
// itself: com_vesko_index_importer (the bundle that imported it),
// com_vesko_index_indexed (when, a date) and com_vesko_index_host (the
// machine that indexed it). An attribute the record does not have is not
// among them.
//
// The forms of a value:
//   text     "Harbour Survey"  (between quotes; a quote, a backslash, a
//            control character or a byte that is not UTF-8 escaped as
//            tools/common/ShownText.h escapes them)
//   number   1250, 0.5  (an integer without a point; a real in its
//            shortest exact form)
//   date     2005-06-14 09:58:12 +0000  (UTC)
//   list     (               or, on one line:  ("g5-rack-01", "g5-rack-02")
//                "g5-rack-01",
//                "g5-rack-02"
//            )
// Raw, a text is its bytes alone, without quotes or escapes; the other
// forms are as above.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/Facts.h"
#include "tools/indexstore/IndexStore.h"

namespace vesko::indexstore {

// Whether `name` is one of the attributes a record may have.
bool IsAttributeName(std::string_view name);

// Every attribute `record` has, in the order of their names (as bytes).
std::vector<tools::Fact> RecordAttributes(const DocumentRecord& record);

// The attribute `name` of `record`; nothing when it does not have it.
std::optional<tools::Fact> RecordAttribute(const DocumentRecord& record, std::string_view name);

enum class ValueForm {
    kListing,  // a list over several lines, as vesko-mdls lists a record
    kLine,     // a list on one line, as vesko-mdfind -attr shows it
    kRaw,      // as kListing, but a text as its bytes alone
};

// `value` written in `form`.
std::string ValueText(const tools::Fact& value, ValueForm form);

// Negative, zero or positive as `a` sorts before, with or after `b`: numbers
// and dates by value, texts by their letters with case and diacritics
// ignored (then by their bytes), lists value by value.
int CompareValues(const tools::Fact& a, const tools::Fact& b);

}  // namespace vesko::indexstore
