// Bundle Info.plist values through libplist. See BundleInfo.h.
#include "platform/cf/BundleInfo.h"
#include "platform/files/HostIO.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace vesko::cf {

namespace {

// Checked against the size reported before opening and again against the bytes read. A file of
// exactly 1048576 bytes is still accepted.
constexpr std::size_t kMaxInfoPlist = 1u << 20;

std::string InfoPlistPath(const std::string& bundle) { return bundle + "/Contents/Info.plist"; }

// Lets a unique_ptr free a whole property list tree on each early return.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};

}  // namespace

// Looks only for a plain file at that path; its contents are not parsed, so a true result does not
// promise a readable dictionary.
bool IsBundleFolder(const std::string& bundle) {
    struct stat st;
    return vesko::files::host::Stat(InfoPlistPath(bundle).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void* ReadInfoPlist(const char* path, InfoPlistProblem* problem, int* error) {
    *problem = InfoPlistProblem::kNone;
    *error = 0;
    struct stat st;
    if (vesko::files::host::Stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = InfoPlistProblem::kMissing;
        return nullptr;
    }
    if (std::uintmax_t(st.st_size) > kMaxInfoPlist) {
        *problem = InfoPlistProblem::kTooLarge;
        return nullptr;
    }
    // The path may name something else by now than when it was looked at. O_NONBLOCK keeps the
    // open from waiting for a writer if it has become a FIFO.
    vesko::files::host::Descriptor fd(vesko::files::host::Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        *problem = InfoPlistProblem::kUnreadable;
        *error = errno;
        return nullptr;
    }
    // Read to its end, which may lie past the size it had when looked at.
    std::string bytes;
    char chunk[8192];
    for (;;) {
        ssize_t n = vesko::files::host::Read(fd.get(), chunk, sizeof chunk);
        // A read interrupted by a signal is no failure and is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *problem = InfoPlistProblem::kUnreadable;
            *error = errno;
            return nullptr;
        }
        if (n == 0) break;
        bytes.append(chunk, std::size_t(n));
        // Bounds memory while a file grows: bytes passes the limit by at most one chunk before the
        // read is given up. It also keeps the size within uint32_t for the parser.
        if (bytes.size() > kMaxInfoPlist) {
            *problem = InfoPlistProblem::kTooLarge;
            return nullptr;
        }
    }
    plist_t root = nullptr;
    auto n = uint32_t(bytes.size());
    // The binary test is made only with 8 bytes or more; other non-empty input is tried as XML. An
    // empty file reaches neither parser, so root stays null and is reported as kNotADictionary.
    if (n >= 8 && plist_is_binary(bytes.data(), n))
        plist_from_bin(bytes.data(), n, &root);
    else if (n > 0)
        plist_from_xml(bytes.data(), n, &root);
    // Owns the tree from here, so a root of another type is freed on return; release() below
    // passes a dictionary on to the caller.
    std::unique_ptr<void, PlistFree> owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        *problem = InfoPlistProblem::kNotADictionary;
        return nullptr;
    }
    return owner.release();
}

bool BundleInfoString(const std::string& bundle, const char* key, std::string* value) {
    if (key == nullptr) return false;
    InfoPlistProblem problem;
    int error;
    // The problem and error are not looked at: every failure becomes false, and value is left as
    // it was. The file is read and parsed anew on each call.
    std::unique_ptr<void, PlistFree> root(ReadInfoPlist(InfoPlistPath(bundle).c_str(), &problem, &error));
    if (!root) return false;
    // The node belongs to root and must not be freed by itself. The text, however, is a separate
    // copy from libplist, which is freed once value holds it.
    plist_t node = plist_dict_get_item(root.get(), key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return false;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (text == nullptr) return false;
    value->assign(text);
    std::free(text);
    return true;
}

// The first byte becomes the most significant, as in FourCC: "APPL" gives 0x4150504C. The length
// counts bytes, not characters, so a non-ASCII character in UTF-8 takes up more than one of the
// four.
OSType BundleInfoCode(const std::string& bundle, const char* key) {
    std::string s;
    if (!BundleInfoString(bundle, key, &s) || s.size() != 4) return 0;
    return OSType(uint8_t(s[0])) << 24 | OSType(uint8_t(s[1])) << 16 | OSType(uint8_t(s[2])) << 8 |
           OSType(uint8_t(s[3]));
}

}  // namespace vesko::cf
