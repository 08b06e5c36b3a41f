// Inside of the CoreFoundation stand-in: the object header that every
// CFTypeRef points at, and the helpers that the object kinds share.
#pragma once

#include <string>

#include "platform/cf/CoreFoundation.h"

namespace vesko::cf {

enum : CFTypeID {
    kTypeString = 7,
    kTypeDictionary = 18,
    kTypeArray = 19,
    kTypeBoolean = 21,
    kTypeUUID = 29,
};

// Every object: its type, its reference count and whether it is a constant
// that lives for the whole process. Objects are made with new and freed by
// CFRelease with the last reference.
class Object {
public:
    static constexpr UInt32 kMagic = 0x43466F62;  // 'CFob'

    Object(CFTypeID type, bool constant);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Objects of the same type only.
    virtual bool Equals(const Object& other) const = 0;
    virtual CFHashCode Hash() const = 0;

    CFTypeID type() const { return type_; }
    bool constant() const { return constant_; }
    bool valid() const { return magic_ == kMagic; }
    SInt32 refs() const { return refs_; }
    void Retain() { ++refs_; }
    // True when this was the last reference.
    bool Release() { return --refs_ == 0; }

private:
    UInt32 magic_ = kMagic;
    CFTypeID type_;
    bool constant_;
    SInt32 refs_ = 1;
};

// The object that a reference names when it is one of type `type`, else null.
const Object* ObjectOf(CFTypeRef cf);
template <typename T>
const T* As(CFTypeRef cf, CFTypeID type) {
    const Object* o = ObjectOf(cf);
    return o && o->type() == type ? static_cast<const T*>(o) : nullptr;
}
template <typename T>
T* AsMutable(CFTypeRef cf, CFTypeID type) {
    return const_cast<T*>(As<T>(cf, type));
}

// Strings.
class String final : public Object {
public:
    String(std::u16string text, bool constant) : Object(kTypeString, constant), text_(std::move(text)) {}
    bool Equals(const Object& other) const override { return static_cast<const String&>(other).text_ == text_; }
    CFHashCode Hash() const override;
    const std::u16string& text() const { return text_; }

private:
    std::u16string text_;
};

// Text conversions: false for bytes that are not valid in the encoding, or
// text that the encoding cannot hold.
bool Decode(const unsigned char* bytes, std::size_t len, CFStringEncoding encoding, std::u16string& out);
bool Encode(const std::u16string& text, CFStringEncoding encoding, std::string& out);
// Path bytes to and from text, bytes that are not UTF-8 kept as lone
// surrogates U+DC80..U+DCFF.
void DecodePath(const unsigned char* bytes, std::size_t len, std::u16string& out);
bool EncodePath(const std::u16string& text, std::string& out);

// FNV-1a over bytes, the hash of strings and UUIDs.
CFHashCode HashBytes(const void* data, std::size_t len);

}  // namespace vesko::cf

namespace vesko::cf {

// The reference of an object, as the public pointer type R.
template <typename R>
R RefOf(const Object* o) {
    return reinterpret_cast<R>(const_cast<Object*>(o));
}

}  // namespace vesko::cf
