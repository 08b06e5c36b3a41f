// Bundle Info.plist values through libplist. See BundleInfo.h.
#include "platform/cf/BundleInfo.h"
#include "platform/files/HostIO.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace vesko::cf {

namespace {

constexpr std::size_t kMaxInfoPlist = 1u << 20;

std::string InfoPlistPath(const std::string& bundle) { return bundle + "/Contents/Info.plist"; }

// The file's bytes; false when it is missing, not a plain file or too large.
bool ReadSmallFile(const std::string& path, std::vector<char>* out) {
    std::string bytes;
    if (vesko::files::host::ReadSmallFile(path.c_str(), kMaxInfoPlist, &bytes) != 0) return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
}

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};

}  // namespace

bool IsBundleFolder(const std::string& bundle) {
    struct stat st;
    return vesko::files::host::Stat(InfoPlistPath(bundle).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool BundleInfoString(const std::string& bundle, const char* key, std::string* value) {
    std::vector<char> bytes;
    if (key == nullptr || !ReadSmallFile(InfoPlistPath(bundle), &bytes) || bytes.empty()) return false;
    plist_t root = nullptr;
    auto n = uint32_t(bytes.size());
    if (plist_is_binary(bytes.data(), n))
        plist_from_bin(bytes.data(), n, &root);
    else
        plist_from_xml(bytes.data(), n, &root);
    std::unique_ptr<void, PlistFree> owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return false;
    plist_t node = plist_dict_get_item(root, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return false;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (text == nullptr) return false;
    value->assign(text);
    std::free(text);
    return true;
}

OSType BundleInfoCode(const std::string& bundle, const char* key) {
    std::string s;
    if (!BundleInfoString(bundle, key, &s) || s.size() != 4) return 0;
    return OSType(uint8_t(s[0])) << 24 | OSType(uint8_t(s[1])) << 16 | OSType(uint8_t(s[2])) << 8 |
           OSType(uint8_t(s[3]));
}

}  // namespace vesko::cf
