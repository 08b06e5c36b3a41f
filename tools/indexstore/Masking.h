// Keeping a server's password out of every text shown: the location itself
// and whatever the PostgreSQL client library says about it.
//
// libpq quotes what it cannot parse: a malformed URL whole, a host, a port
// or a percent-encoded token as written. So its texts are masked twice
// over: each secret of the location (its password as written, decoded and
// encoded again, and the pieces libpq may read out of it) is replaced
// wherever it appears, and every URL or password= setting in the text is
// masked as a location is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesko::indexstore {

// `location` fit to be shown: the password of a URL (its userinfo's, and
// every password= parameter's) and the password= value of a keyword/value
// connection string replaced by "***". Any other location is as it is.
std::string MaskedLocation(const std::string& location);

// The texts that would give away the password of `location`, longest
// first: its userinfo password and password= values as written, each
// percent-decoded and percent-encoded again, and the pieces into which an
// unencoded '@' or '/' splits a userinfo password. Empty when the location
// carries no password.
std::vector<std::string> LocationSecrets(const std::string& location);

// `text` (a message of the client library about `location`) with every
// URL and password= setting in it masked and every secret of `location`
// replaced by "***".
std::string MaskedText(std::string_view text, const std::string& location);

}  // namespace vesko::indexstore
