// Strings: made from Mac Roman, ASCII or UTF-8 bytes, read back as
// zero-terminated text; constant strings for CFSTR and the attribute keys.
#include <cstring>
#include <map>

#include "platform/Boundary.h"
#include "platform/cf/CFObject.h"

namespace vesko::cf {

// Turns bytes into string objects and back, with UTF-16 text as the form in between. The creating
// calls decode first and make an object only from the result, which the caller owns with one
// reference. The reading calls encode into a temporary and copy it out only when it fits with its
// terminator. Constant strings come from a table keyed by their source bytes, so the same text
// gives the same object.
CFHashCode String::Hash() const { return HashBytes(text_.data(), text_.size() * sizeof(char16_t)); }

namespace {

CFStringRef MakeString(const unsigned char* bytes, std::size_t len, CFStringEncoding encoding) {
    std::u16string text;
    // Decoding comes before the allocation, so text that is refused leaves no object to free.
    if (!Decode(bytes, len, encoding, text)) return nullptr;
    return RefOf<CFStringRef>(new String(std::move(text), false));
}

const String* StringOf(CFStringRef s) { return As<String>(s, kTypeString); }

}  // namespace

std::string ToUtf8(CFStringRef s) {
    std::string out;
    if (const String* str = StringOf(s)) Encode(str->text(), kCFStringEncodingUTF8, out);
    return out;
}

}  // namespace vesko::cf

using namespace vesko::cf;

extern "C" {

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) noexcept try {
    if (!cStr) return nullptr;
    return MakeString(reinterpret_cast<const unsigned char*>(cStr), std::strlen(cStr), encoding);
}
VESKO_FAILS_WITH(nullptr)

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStr255Param pStr, CFStringEncoding encoding) noexcept
    try {
    if (!pStr) return nullptr;
    // The first byte is the length: 3 means the text is pStr[1] to pStr[3].
    return MakeString(pStr + 1, pStr[0], encoding);
}
VESKO_FAILS_WITH(nullptr)

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) noexcept try {
    // A null pointer is accepted for zero bytes only.
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    return MakeString(bytes, std::size_t(numBytes), encoding);
}
VESKO_FAILS_WITH(nullptr)

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) noexcept
    try {
    if (!buffer || bufferSize <= 0) return false;
    // Set before the remaining checks, so that the failures below leave an empty string in the
    // buffer.
    buffer[0] = 0;
    const String* s = StringOf(theString);
    std::string bytes;
    if (!s || !Encode(s->text(), encoding, bytes)) return false;
    // Equality fails too, because the terminator needs a byte: 4 bytes of text need a bufferSize
    // of 5.
    if (bytes.size() >= std::size_t(bufferSize)) return false;
    // Copies by length, so zero bytes inside the text are written too, and a reader using strlen
    // stops at the first.
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
    return true;
}
VESKO_FAILS_WITH(false)

CFStringRef CFStringCreateWithFileSystemRepresentation(CFAllocatorRef, const char* buffer) noexcept try {
    if (!buffer) return nullptr;
    std::u16string text;
    // Unlike Decode this reports no failure, so any path makes a string.
    DecodePath(reinterpret_cast<const unsigned char*>(buffer), std::strlen(buffer), text);
    return RefOf<CFStringRef>(new String(std::move(text), false));
}
VESKO_FAILS_WITH(nullptr)

Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen) noexcept try {
    if (!buffer || maxBufLen <= 0) return false;
    buffer[0] = 0;
    const String* s = StringOf(string);
    std::string bytes;
    if (!s || !EncodePath(s->text(), bytes) || bytes.size() >= std::size_t(maxBufLen)) return false;
    std::memcpy(buffer, bytes.c_str(), bytes.size() + 1);
    return true;
}
VESKO_FAILS_WITH(false)

CFIndex CFStringGetLength(CFStringRef theString) noexcept try {
    const String* s = StringOf(theString);
    return s ? CFIndex(s->text().size()) : 0;
}
VESKO_FAILS_WITH(0)

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) noexcept try {
    if (length <= 0) return 0;
    // A single unit takes at most 3 bytes, and a surrogate pair takes 4 for two units, so 3 per
    // unit is enough. Lengths above 715827882 would overflow CFIndex and give -1.
    if (encoding == kCFStringEncodingUTF8) return length > 0x7FFFFFFF / 3 ? -1 : length * 3;
    return length;
}
VESKO_FAILS_WITH(0)

CFStringRef __CFStringMakeConstantString(const char* cStr) noexcept try {
    // Never freed: constants stay valid through the process's exit.
    static auto* table = new std::map<std::string, const String*>;
    if (!cStr) return nullptr;
    auto it = table->find(cStr);
    if (it == table->end()) {
        std::u16string text;
        // Nothing is stored for text that is refused, so a later call tries it again.
        if (!Decode(reinterpret_cast<const unsigned char*>(cStr), std::strlen(cStr), kCFStringEncodingUTF8, text))
            return nullptr;
        it = table->emplace(cStr, new String(std::move(text), true)).first;
    }
    return RefOf<CFStringRef>(it->second);
}
VESKO_FAILS_WITH(nullptr)

const CFStringRef kMDItemFSName = __CFStringMakeConstantString("kMDItemFSName");
// Made during static initialization; the table is local to the function, so it exists by the first
// call.
const CFStringRef kMDItemDisplayName = __CFStringMakeConstantString("kMDItemDisplayName");
const CFStringRef kMDItemTextContent = __CFStringMakeConstantString("kMDItemTextContent");

}  // extern "C"
