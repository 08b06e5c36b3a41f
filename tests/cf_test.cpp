/*
 * Exercises the reference counting, strings, dictionaries, arrays, UUIDs and per-factory instance
 * counts of the CoreFoundation layer through its C calls. Nearly all tests share a fixture that
 * notes the number of live objects before the body and expects the same number after it, so a
 * leaked or doubly released object fails a test whose own checks hold. Created objects sit in
 * owning pointers, or are released by hand where the counts themselves are under test. Text goes
 * in and comes back through two small helpers, which lets results be compared as C++ strings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/CFTestAids.h"

namespace {

// Takes over the reference a Create call returns, without a retain of its own. The retain counts
// expected below rest on this: one owner here plus one container makes 2.
template <typename T>
using CFPtr = vesko::cf::Owned<T>;

// The holder is null when no string could be made, which the conversion tests check. The input
// ends at its first zero byte, so text with an embedded zero has to be built another way.
CFPtr<CFStringRef> Str(const char* s, CFStringEncoding enc = kCFStringEncodingUTF8) {
    return CFPtr<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, s, enc));
}

// `room` is the whole buffer, terminator included. The 0x7f filling makes an untouched buffer
// visible: a failed call gives exactly "<fail:>" only if it set the first byte to zero, while
// leftover or partial text would show between the colon and the bracket.
std::string Get(CFStringRef s, CFStringEncoding enc, CFIndex room = 256) {
    std::string buf(std::size_t(room), '\x7f');
    if (!CFStringGetCString(s, buf.data(), room, enc)) return "<fail:" + std::string(buf.c_str()) + ">";
    return buf.c_str();
}

class CFTest : public ::testing::Test {
protected:
    // A baseline, not an assumed zero, so the checks compare differences and do not depend on what
    // was alive before this test.
    void SetUp() override { live_ = vesko::cf::LiveObjects(); }
    // Runs after the locals of the test body are destroyed, so owning pointers have already given
    // up their references. Constants first made inside a body must stay out of this count, or the
    // tests that make them would fail here.
    void TearDown() override { EXPECT_EQ(vesko::cf::LiveObjects(), live_) << "objects outlived the test"; }
    long live_ = 0;
};

TEST_F(CFTest, RetainAndReleaseCountReferences) {
    // Held raw, because an owning pointer would release once more at the end and upset the counts
    // followed here: 1, 2, 1, then gone.
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "abc", kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vesko::cf::LiveObjects(), live_ + 1);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
    EXPECT_EQ(vesko::cf::LiveObjects(), live_);
    // Null is ignored everywhere.
    CFRelease(nullptr);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
    EXPECT_TRUE(CFEqual(nullptr, nullptr));
}

TEST_F(CFTest, ConstantsAreSharedAndNeverFreed) {
    // Compares pointers, not text: equal literals have to yield one shared object.
    EXPECT_EQ(CFSTR("kMDItemFSName"), kMDItemFSName);
    EXPECT_EQ(CFSTR("same"), CFSTR("same"));
    // Two releases with no matching retain. An ordinary string would be gone after the first, yet
    // the constant must still be readable below.
    CFRelease(kMDItemDisplayName);
    CFRelease(kMDItemDisplayName);
    EXPECT_EQ(Get(kMDItemDisplayName, kCFStringEncodingUTF8), "kMDItemDisplayName");
    EXPECT_EQ(Get(kMDItemTextContent, kCFStringEncodingUTF8), "kMDItemTextContent");
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_EQ(CFGetTypeID(kMDItemFSName), CFStringGetTypeID());
    auto s = Str("kMDItemFSName");
    EXPECT_TRUE(CFEqual(s.get(), kMDItemFSName));
    // Equal strings need equal hashes, or a hashed lookup with an equal key could miss its entry.
    EXPECT_EQ(CFHash(s.get()), CFHash(kMDItemFSName));
}

// One row of the conversion table. When `expected` is null, `to` and `length` are not looked at.
struct Conversion {
    const char* bytes;
    CFStringEncoding from;
    CFStringEncoding to;
    const char* expected;  // null: no string is made
    CFIndex length;        // UTF-16 units
};

TEST_F(CFTest, StringsConvertBetweenEncodings) {
    // Lengths count UTF-16 units, not bytes or characters: "caf\x8e" is 4 units though its UTF-8
    // form has 5 bytes, and the four-byte UTF-8 character is 2 units, a surrogate pair.
    const Conversion cases[] = {
        {"plain", kCFStringEncodingMacRoman, kCFStringEncodingUTF8, "plain", 5},
        {"", kCFStringEncodingUTF8, kCFStringEncodingMacRoman, "", 0},
        {"caf\x8e", kCFStringEncodingMacRoman, kCFStringEncodingUTF8, "caf\xc3\xa9", 4},
        {"\xdb\xf0", kCFStringEncodingMacRoman, kCFStringEncodingUTF8, "\xe2\x82\xac\xef\xa3\xbf", 2},
        {"r\xc3\xa9sum\xc3\xa9", kCFStringEncodingUTF8, kCFStringEncodingMacRoman, "r\x8esum\x8e", 6},
        {"\xf0\x9f\x98\x80", kCFStringEncodingUTF8, kCFStringEncodingUTF8, "\xf0\x9f\x98\x80", 2},
        {"\xc0\xaf", kCFStringEncodingUTF8, kCFStringEncodingUTF8, nullptr, 0},          // overlong
        {"\xed\xa0\x80", kCFStringEncodingUTF8, kCFStringEncodingUTF8, nullptr, 0},      // surrogate
        {"\xf4\x90\x80\x80", kCFStringEncodingUTF8, kCFStringEncodingUTF8, nullptr, 0},  // above U+10FFFF
        {"ab\xe2\x82", kCFStringEncodingUTF8, kCFStringEncodingUTF8, nullptr, 0},        // cut short
        {"\x80", kCFStringEncodingASCII, kCFStringEncodingUTF8, nullptr, 0},
        {"x", 0x12345, kCFStringEncodingUTF8, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto s = Str(c.bytes, c.from);
        if (!c.expected) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(CFStringGetLength(s.get()), c.length);
        EXPECT_EQ(Get(s.get(), c.to), c.expected);
    }
}

TEST_F(CFTest, EveryMacRomanByteRoundTrips) {
    std::set<std::string> seen;
    // Starts at 1 because a zero byte would end the C string and test only the empty one.
    for (int b = 1; b < 256; ++b) {
        const char in[2] = {char(b), 0};
        auto s = Str(in, kCFStringEncodingMacRoman);
        ASSERT_NE(s, nullptr);
        std::string utf8 = Get(s.get(), kCFStringEncodingUTF8);
        // The insert fails if an earlier byte gave the same text, so the 255 bytes must map to 255
        // different characters. Without that, the way back could not be unique.
        EXPECT_TRUE(seen.insert(utf8).second) << "byte " << b << " shares its character";
        auto back = Str(utf8.c_str(), kCFStringEncodingUTF8);
        EXPECT_EQ(Get(back.get(), kCFStringEncodingMacRoman), std::string(in)) << "byte " << b;
    }
}

TEST_F(CFTest, GetCStringNeedsRoomForTheTerminator) {
    auto s = Str("abcd");
    // Four characters and the terminator need 5 bytes. With 4 the call fails and leaves an empty
    // string, not a truncated "abc".
    EXPECT_EQ(Get(s.get(), kCFStringEncodingUTF8, 5), "abcd");
    EXPECT_EQ(Get(s.get(), kCFStringEncodingUTF8, 4), "<fail:>");
    auto e = Str("\xe2\x82\xac");  // 3 bytes in UTF-8, 1 in Mac Roman
    EXPECT_EQ(Get(e.get(), kCFStringEncodingUTF8, 3), "<fail:>");
    EXPECT_EQ(Get(e.get(), kCFStringEncodingMacRoman, 2), "\xdb");
    auto cjk = Str("\xe6\x97\xa5");  // no Mac Roman form
    EXPECT_EQ(Get(cjk.get(), kCFStringEncodingMacRoman), "<fail:>");
    EXPECT_EQ(Get(cjk.get(), kCFStringEncodingASCII), "<fail:>");
    // Starts with text so that the zero found after the failed call can only have come from the
    // call, even though it had no string to read.
    char buf[4] = "xyz";
    EXPECT_FALSE(CFStringGetCString(nullptr, buf, 4, kCFStringEncodingUTF8));
    EXPECT_EQ(buf[0], 0);
    EXPECT_FALSE(CFStringGetCString(s.get(), nullptr, 4, kCFStringEncodingUTF8));
}

TEST_F(CFTest, PascalAndByteStrings) {
    // The leading 3 is the length: 'a', 0x8a and 'c' belong to the string, and the 'z' after them
    // must not appear.
    const unsigned char p[] = {3, 'a', 0x8a, 'c', 'z'};
    CFPtr<CFStringRef> s(CFStringCreateWithPascalString(kCFAllocatorDefault, p, kCFStringEncodingMacRoman));
    // The literal is split because a hex escape takes every hex digit that follows, and would read
    // "\xa4c" as one escape.
    EXPECT_EQ(Get(s.get(), kCFStringEncodingUTF8),
              "a\xc3\xa4"
              "c");
    const unsigned char empty[] = {0};
    CFPtr<CFStringRef> e(CFStringCreateWithPascalString(kCFAllocatorDefault, empty, kCFStringEncodingMacRoman));
    EXPECT_EQ(CFStringGetLength(e.get()), 0);
    EXPECT_EQ(CFStringCreateWithPascalString(kCFAllocatorDefault, nullptr, kCFStringEncodingMacRoman), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
    // The length is passed explicitly, so the zero in the middle counts as a character and does
    // not end the string.
    const UInt8 bytes[] = {'a', 0, 'b'};
    CFPtr<CFStringRef> b(CFStringCreateWithBytes(kCFAllocatorDefault, bytes, 3, kCFStringEncodingUTF8, false));
    EXPECT_EQ(CFStringGetLength(b.get()), 3);
}

TEST_F(CFTest, DictionaryAddKeepsAndSetReplaces) {
    CFPtr<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks));
    auto first = Str("first");
    auto second = Str("second");
    CFDictionaryAddValue(d.get(), kMDItemFSName, first.get());
    // One reference is held by `first`, the other by the dictionary.
    EXPECT_EQ(CFGetRetainCount(first.get()), 2);
    CFDictionaryAddValue(d.get(), kMDItemFSName, second.get());
    EXPECT_EQ(CFDictionaryGetValue(d.get(), kMDItemFSName), first.get());
    // The key was already present, so the add changed nothing and took no reference to `second`.
    EXPECT_EQ(CFGetRetainCount(second.get()), 1);
    // A key equal to the constant, but another object, finds the same entry.
    auto key = Str("kMDItemFSName");
    CFDictionarySetValue(d.get(), key.get(), second.get());
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);
    EXPECT_EQ(CFDictionaryGetValue(d.get(), kMDItemFSName), second.get());
    // Replacing drops the dictionary's reference to the old value and takes one to the new:
    // `first` goes from 2 to 1, `second` from 1 to 2.
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
    EXPECT_EQ(CFGetRetainCount(second.get()), 2);

    auto equalToSecond = Str("second");
    // Values are matched by content, so another object with the same text is found.
    EXPECT_TRUE(CFDictionaryContainsValue(d.get(), equalToSecond.get()));
    EXPECT_FALSE(CFDictionaryContainsValue(d.get(), first.get()));
    EXPECT_EQ(CFDictionaryGetValue(d.get(), kMDItemDisplayName), nullptr);
    EXPECT_EQ(CFDictionaryGetValue(nullptr, kMDItemDisplayName), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(nullptr), 0);

    CFDictionaryRemoveValue(d.get(), kMDItemFSName);
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 0);
    EXPECT_EQ(CFGetRetainCount(second.get()), 1);
}

TEST_F(CFTest, DictionaryReleasesWhatItHoldsWhenFreed) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef k = CFStringCreateWithCString(kCFAllocatorDefault, "k", kCFStringEncodingUTF8);
    CFStringRef v = CFStringCreateWithCString(kCFAllocatorDefault, "v", kCFStringEncodingUTF8);
    CFDictionaryAddValue(d, k, v);
    CFRelease(k);
    CFRelease(v);
    // The dictionary, the key and the value. After the two releases above, the dictionary's own
    // references are all that keep the strings alive.
    EXPECT_EQ(vesko::cf::LiveObjects(), live_ + 3);
    // The caller supplies room for every pair, here one. The pointers that come back carry no
    // reference, so they are read before the dictionary is released and are not released
    // themselves.
    const void* keys[1] = {};
    const void* values[1] = {};
    CFDictionaryGetKeysAndValues(d, keys, values);
    EXPECT_EQ(Get(static_cast<CFStringRef>(keys[0]), kCFStringEncodingUTF8), "k");
    EXPECT_EQ(Get(static_cast<CFStringRef>(values[0]), kCFStringEncodingUTF8), "v");
    CFRelease(d);
    EXPECT_EQ(vesko::cf::LiveObjects(), live_);
}

TEST_F(CFTest, DictionaryWithoutCallbacksHoldsRawPointers) {
    // Only the addresses matter. Without callbacks nothing is retained and keys match by pointer,
    // so plain ints can stand as keys and values.
    static int a, b;
    CFPtr<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(kCFAllocatorDefault, 1, nullptr, nullptr));
    CFDictionaryAddValue(d.get(), &a, &b);
    CFDictionaryAddValue(d.get(), &b, &a);  // beyond the capacity of 1
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 1);
    EXPECT_EQ(CFDictionaryGetValue(d.get(), &a), &b);
    // Keys and values pair up by index, so the second key is expected to give the second value.
    const void* keys[] = {kMDItemFSName, kMDItemDisplayName};
    const void* values[] = {kCFBooleanTrue, kCFBooleanFalse};
    CFPtr<CFDictionaryRef> c(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks));
    EXPECT_EQ(CFDictionaryGetValue(c.get(), kMDItemDisplayName), kCFBooleanFalse);
}

TEST_F(CFTest, ArraysAppendCountAndCopy) {
    CFPtr<CFMutableArrayRef> a(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    auto s = Str("item");
    CFArrayAppendValue(a.get(), s.get());
    CFArrayAppendValue(a.get(), kCFBooleanTrue);
    EXPECT_EQ(CFArrayGetCount(a.get()), 2);
    EXPECT_EQ(CFGetRetainCount(s.get()), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 0), s.get());
    // An index equal to the count is already out of range, and like a negative one gives null.
    EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 2), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), -1), nullptr);
    CFPtr<CFMutableArrayRef> copy(CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, a.get()));
    // The copy holds its own reference to the item: `s`, the first array and the copy make 3.
    EXPECT_EQ(CFGetRetainCount(s.get()), 3);
    EXPECT_TRUE(CFEqual(copy.get(), a.get()));
    // Only the copy grows, to 3 items against 2, so the two stop being equal.
    CFArrayAppendValue(copy.get(), kCFBooleanFalse);
    EXPECT_FALSE(CFEqual(copy.get(), a.get()));
    EXPECT_EQ(CFArrayGetCount(nullptr), 0);
}

TEST_F(CFTest, UUIDsParseAndCompareByValue) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"8B08C4BF-415B-11D8-B3F9-0003936726FC", true},   {"8b08c4bf-415b-11d8-b3f9-0003936726fc", true},
        {"8B08C4BF415B11D8B3F90003936726FC", false},      {"8B08C4BF-415B-11D8-B3F9-0003936726F", false},
        {"8B08C4BF-415B-11D8-B3F9-0003936726FCX", false}, {"8B08C4BF-415B-11D8-B3F9+0003936726FC", false},
        {"8B08C4BG-415B-11D8-B3F9-0003936726FC", false},  {"", false},
    };
    // Not put in an owning pointer: constants are shared and the caller does not release them.
    CFUUIDRef constant = CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11,
                                                        0xD8, 0xB3, 0xF9, 0x00, 0x03, 0x93, 0x67, 0x26, 0xFC);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto text = Str(c.text);
        CFPtr<CFUUIDRef> u(CFUUIDCreateFromString(kCFAllocatorDefault, text.get()));
        EXPECT_EQ(u != nullptr, c.valid);
        if (!u) continue;
        EXPECT_TRUE(CFEqual(u.get(), constant));
        // Parsing makes a new object that equals the constant by value without being it.
        EXPECT_NE(u.get(), constant);
        CFPtr<CFStringRef> back(CFUUIDCreateString(kCFAllocatorDefault, u.get()));
        // Both valid inputs come back in upper case, including the one written in lower case.
        EXPECT_EQ(Get(back.get(), kCFStringEncodingUTF8), "8B08C4BF-415B-11D8-B3F9-0003936726FC");
    }
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(constant);
    EXPECT_EQ(bytes.byte0, 0x8B);
    EXPECT_EQ(bytes.byte15, 0xFC);
    CFPtr<CFUUIDRef> fromBytes(CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, bytes));
    EXPECT_TRUE(CFEqual(fromBytes.get(), constant));
    // Flips the lowest bit of the last byte, 0xFC to 0xFD, to show that a difference in one bit is
    // enough.
    bytes.byte15 ^= 1;
    CFPtr<CFUUIDRef> other(CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, bytes));
    EXPECT_FALSE(CFEqual(other.get(), constant));
    // The same 16 bytes must give the same pointer, not merely an equal UUID.
    EXPECT_EQ(CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x8B, 0x08, 0xC4, 0xBF, 0x41, 0x5B, 0x11, 0xD8, 0xB3,
                                             0xF9, 0x00, 0x03, 0x93, 0x67, 0x26, 0xFC),
              constant);
    EXPECT_FALSE(CFEqual(constant, kMDItemFSName));
    EXPECT_EQ(CFUUIDCreateFromString(kCFAllocatorDefault, nullptr), nullptr);
}

TEST_F(CFTest, RegistryCountsInstancesPerFactoryByValue) {
    CFUUIDRef a =
        CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // A separate object with the same bytes, to prove that instances are counted by UUID value and
    // not by pointer.
    CFPtr<CFUUIDRef> sameAsA(CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, CFUUIDGetUUIDBytes(a)));
    CFUUIDRef b = CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(a), 0);
    CFPlugInAddInstanceForFactory(a);
    CFPlugInAddInstanceForFactory(sameAsA.get());
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(a), 2);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(b), 0);
    CFPlugInRemoveInstanceForFactory(a);
    CFPlugInRemoveInstanceForFactory(sameAsA.get());
    CFPlugInRemoveInstanceForFactory(a);  // never below 0
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(a), 0);
    // Shows that the surplus removal left no debt: the next add gives 1, not 0.
    CFPlugInAddInstanceForFactory(a);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(a), 1);
    CFPlugInRemoveInstanceForFactory(a);
    CFPlugInAddInstanceForFactory(nullptr);
    EXPECT_EQ(vesko::cf::PlugInInstanceCount(nullptr), 0);
}

}  // namespace

TEST(CFPathStrings, AnyPathBytesRoundTrip) {
    // Some of these are not valid UTF-8, such as the lone 0xE9 and the encoded surrogate that the
    // UTF-8 conversion above refuses. A path may hold such bytes, so here each must become a
    // string and return unchanged.
    const std::string paths[] = {"/plain/ascii",  "/caf\xC3\xA9",  "/caf\xE9.job",
                                 "/\xFF\xFE\x80", "/\xED\xA0\x80", "/\xF0\x9F\x98\x80 ok"};
    for (const auto& p : paths) {
        SCOPED_TRACE(p);
        CFStringRef s = CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, p.c_str());
        ASSERT_NE(s, nullptr);
        char back[64];
        ASSERT_TRUE(CFStringGetFileSystemRepresentation(s, back, sizeof back));
        EXPECT_EQ(std::string(back), p);
        // Room for the path's bytes alone is one short, since the terminator has to fit too.
        EXPECT_FALSE(CFStringGetFileSystemRepresentation(s, back, CFIndex(p.size())));  // no room for the zero
        CFRelease(s);
    }
}
