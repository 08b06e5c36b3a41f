// Reference counting, equality and type identity of every object, the live
// object count, booleans and the default allocator.
#include "platform/Boundary.h"
#include "platform/cf/CFObject.h"
#include "platform/cf/CFTestAids.h"

namespace vesko::cf {
namespace {

// Carries the lifetime, comparison and type checks that all the object kinds share. A public call
// first turns its untyped reference into an Object through ObjectOf, then reads the header or
// hands over to the virtual Equals or Hash. Objects that are not constant start with one reference
// and are deleted by the CFRelease that brings the count to zero; constants skip the counting. The
// constructor and destructor keep this counter in step, a plain long without locking.
long gLiveObjects = 0;

class BooleanObject final : public Object {
public:
    explicit BooleanObject(bool value) : Object(kTypeBoolean, true), value_(value) {}
    // The cast is unchecked: CFEqual compares the types before it calls this.
    bool Equals(const Object& other) const override {
        return static_cast<const BooleanObject&>(other).value_ == value_;
    }
    CFHashCode Hash() const override { return value_ ? 1 : 0; }
    bool value() const { return value_; }

private:
    bool value_;
};

// Constants are never freed, so they stay valid through the process's exit.
const BooleanObject* TrueObject() {
    static const BooleanObject* o = new BooleanObject(true);
    return o;
}
const BooleanObject* FalseObject() {
    static const BooleanObject* o = new BooleanObject(false);
    return o;
}

}  // namespace

Object::Object(CFTypeID type, bool constant) : type_(type), constant_(constant) {
    if (!constant_) ++gLiveObjects;
}

Object::~Object() {
    magic_ = 0;
    if (!constant_) --gLiveObjects;
}

// Reads the magic number at the address, so `cf` must be null or point to readable memory. The
// type is left for As to check.
const Object* ObjectOf(CFTypeRef cf) {
    const auto* o = static_cast<const Object*>(cf);
    return o && o->valid() ? o : nullptr;
}

CFHashCode HashBytes(const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    UInt32 h = 2166136261u;
    // The product wraps at 32 bits, which the hash relies on. No bytes give the starting value;
    // the single byte 0x61 gives 0xE40C292C.
    for (std::size_t i = 0; i < len; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

}  // namespace vesko::cf

using namespace vesko::cf;

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeRef CFRetain(CFTypeRef cf) noexcept try {
    if (auto* o = const_cast<Object*>(ObjectOf(cf)); o && !o->constant()) o->Retain();
    return cf;
}
VESKO_FAILS_WITH(nullptr)

void CFRelease(CFTypeRef cf) noexcept try {
    auto* o = const_cast<Object*>(ObjectOf(cf));
    if (!o || o->constant()) return;
    if (o->Release()) delete o;
}
VESKO_FAILS_WITH()

CFIndex CFGetRetainCount(CFTypeRef cf) noexcept try {
    const Object* o = ObjectOf(cf);
    if (!o) return 0;
    return o->constant() ? 0x7FFFFFFF : o->refs();
}
VESKO_FAILS_WITH(0)

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) noexcept try {
    // Comes before the null checks, so that two nulls are equal and an object equals itself
    // without a look at its contents.
    if (cf1 == cf2) return true;
    const Object* a = ObjectOf(cf1);
    const Object* b = ObjectOf(cf2);
    if (!a || !b || a->type() != b->type()) return false;
    return a->Equals(*b);
}
VESKO_FAILS_WITH(false)

CFHashCode CFHash(CFTypeRef cf) noexcept try {
    const Object* o = ObjectOf(cf);
    return o ? o->Hash() : 0;
}
VESKO_FAILS_WITH(0)

CFTypeID CFGetTypeID(CFTypeRef cf) noexcept try {
    const Object* o = ObjectOf(cf);
    return o ? o->type() : 0;
}
VESKO_FAILS_WITH(0)

CFTypeID CFStringGetTypeID(void) noexcept try { return kTypeString; }
VESKO_FAILS_WITH(0)
CFTypeID CFDictionaryGetTypeID(void) noexcept try { return kTypeDictionary; }
VESKO_FAILS_WITH(0)
CFTypeID CFArrayGetTypeID(void) noexcept try { return kTypeArray; }
VESKO_FAILS_WITH(0)
CFTypeID CFBooleanGetTypeID(void) noexcept try { return kTypeBoolean; }
VESKO_FAILS_WITH(0)
CFTypeID CFUUIDGetTypeID(void) noexcept try { return kTypeUUID; }
VESKO_FAILS_WITH(0)

const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(static_cast<const Object*>(TrueObject()));
// The cast to Object comes first because ObjectOf reads a reference as the address of the Object
// part.
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(static_cast<const Object*>(FalseObject()));

Boolean CFBooleanGetValue(CFBooleanRef boolean) noexcept try {
    const auto* b = As<BooleanObject>(boolean, kTypeBoolean);
    return b && b->value();
}
VESKO_FAILS_WITH(false)

long VeskoCFLiveObjects(void) noexcept try { return gLiveObjects; }
VESKO_FAILS_WITH(0)

}  // extern "C"
