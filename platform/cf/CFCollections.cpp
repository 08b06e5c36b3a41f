// Dictionaries and arrays. Entries are kept in the order in which they were
// added; lookups are linear, which suits the few entries that attribute and
// preference dictionaries hold.
#include <utility>
#include <vector>

#include "platform/Boundary.h"
#include "platform/cf/CFObject.h"

namespace vesko::cf {
namespace {

// Stores dictionaries and arrays as vectors of untyped pointers. The public functions resolve a
// reference through DictOf or ArrayOf, which give null for an object of another type, and then
// call the class behind it. Each pointer passes through the collection's Holding: Take when it is
// stored, Drop when it is replaced, removed or destroyed with the collection, so the two must stay
// paired on every path. Collections from the Create and CreateMutable calls share the same classes
// and differ only in the capacity they are given.
const void* RetainValue(CFAllocatorRef, const void* value) { return CFRetain(value); }
void ReleaseValue(CFAllocatorRef, const void* value) { CFRelease(value); }

// How entries of one collection are held: retained on entry, released on
// leaving, compared on lookup. Null callbacks mean raw pointers.
struct Holding {
    CFDictionaryRetainCallBack retain = nullptr;
    CFDictionaryReleaseCallBack release = nullptr;
    CFDictionaryEqualCallBack equal = nullptr;

    // What the callback returns is what gets stored, and it need not be `v` itself.
    const void* Take(const void* v) const { return retain ? retain(nullptr, v) : v; }
    void Drop(const void* v) const {
        if (release) release(nullptr, v);
    }
    // The address test comes first, so a pointer matches itself without a call. Without an equal
    // callback it is the only test.
    bool Same(const void* a, const void* b) const { return a == b || (equal && equal(a, b)); }
};

// Room for one more element, growing geometrically (may throw).
template <typename V>
void MakeRoom(V& v) {
    // Capacity goes 0, 4, 8, 16 and so on. After this call the next insertion cannot reallocate,
    // so it cannot fail once references have been taken.
    if (v.size() == v.capacity()) v.reserve(v.capacity() < 4 ? 4 : v.capacity() * 2);
}

// Frees a collection under construction when filling it fails.
template <typename Ref, typename T, typename Fill>
Ref Filled(T* object, Fill&& fill) {
    try {
        fill(object);
    } catch (...) {
        // The object still has its first reference, so this release deletes it, and its destructor
        // drops the entries taken so far.
        CFRelease(RefOf<CFTypeRef>(object));
        throw;
    }
    return RefOf<Ref>(object);
}

class Dictionary final : public Object {
public:
    Dictionary(CFIndex capacity, Holding keys, Holding values)
        : Object(kTypeDictionary, false), capacity_(capacity), keys_(keys), values_(values) {}
    ~Dictionary() override {
        // Runs from the last CFRelease. Dropping an entry may free it in turn, so nested
        // collections come apart recursively.
        for (auto& [k, v] : entries_) {
            keys_.Drop(k);
            values_.Drop(v);
        }
    }

    bool Equals(const Object& other) const override {
        const auto& o = static_cast<const Dictionary&>(other);
        // With equal counts and no key held twice, finding each key of this side in the other is
        // enough; no search the other way is needed. Order does not matter: {a:1, b:2} equals
        // {b:2, a:1}.
        if (o.entries_.size() != entries_.size()) return false;
        for (const auto& [k, v] : entries_) {
            const auto* e = o.Find(k);
            // Keys are matched by the other dictionary's callbacks, values by this one's.
            if (!e || !values_.Same(v, e->second)) return false;
        }
        return true;
    }
    // Equal dictionaries have equal counts, so the count is a valid hash, though all dictionaries
    // of one size collide.
    CFHashCode Hash() const override { return CFHashCode(entries_.size()); }

    // The result points into entries_ and holds only until the next Put or Remove, which may move
    // the entries.
    const std::pair<const void*, const void*>* Find(const void* key) const {
        for (const auto& e : entries_)
            if (keys_.Same(e.first, key)) return &e;
        return nullptr;
    }
    void Put(const void* key, const void* value, bool replace) {
        // An existing key stays as it is, in its place and without a second retain; only its value
        // can change.
        if (auto* e = const_cast<std::pair<const void*, const void*>*>(Find(key))) {
            if (!replace) return;
            // The new value is taken before the old one is dropped. If both are the same object
            // and this entry has its last reference, the other order would free it before it is
            // retained.
            const void* old = e->second;
            e->second = values_.Take(value);
            values_.Drop(old);
            return;
        }
        // Checked after the lookup, so a full dictionary still accepts a new value for a key it
        // has.
        if (capacity_ > 0 && entries_.size() >= std::size_t(capacity_)) return;
        MakeRoom(entries_);  // before taking references, so a failed allocation takes none
        entries_.emplace_back(keys_.Take(key), values_.Take(value));
    }
    void Remove(const void* key) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (keys_.Same(it->first, key)) {
                // Copies the pair, since erase invalidates the iterator. The entry is gone before
                // the callbacks run, so they never meet a half-removed one.
                auto [k, v] = *it;
                entries_.erase(it);
                keys_.Drop(k);
                values_.Drop(v);
                // Put keeps keys distinct, so the first match is the only one.
                return;
            }
        }
    }
    bool HoldsValue(const void* value) const {
        for (const auto& e : entries_)
            if (values_.Same(e.second, value)) return true;
        return false;
    }
    const std::vector<std::pair<const void*, const void*>>& entries() const { return entries_; }

private:
    CFIndex capacity_;
    Holding keys_;
    Holding values_;
    std::vector<std::pair<const void*, const void*>> entries_;
};

class Array final : public Object {
public:
    Array(CFIndex capacity, Holding values) : Object(kTypeArray, false), capacity_(capacity), values_(values) {}
    ~Array() override {
        for (const void* v : items_) values_.Drop(v);
    }
    bool Equals(const Object& other) const override {
        const auto& o = static_cast<const Array&>(other);
        if (o.items_.size() != items_.size()) return false;
        // Position counts here, unlike in a dictionary: [a, b] does not equal [b, a].
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (!values_.Same(items_[i], o.items_[i])) return false;
        return true;
    }
    CFHashCode Hash() const override { return CFHashCode(items_.size()); }

    void Append(const void* value) {
        if (capacity_ > 0 && items_.size() >= std::size_t(capacity_)) return;
        // Room comes before Take, so a failed allocation leaves no reference behind.
        MakeRoom(items_);
        items_.push_back(values_.Take(value));
    }
    const std::vector<const void*>& items() const { return items_; }
    const Holding& holding() const { return values_; }

private:
    CFIndex capacity_;
    Holding values_;
    std::vector<const void*> items_;
};

// Copies the callbacks, so the caller's struct may go away afterwards. The hash callback is not
// taken over, because lookups compare keys one by one.
Holding KeyHolding(const CFDictionaryKeyCallBacks* cb) {
    return cb ? Holding{cb->retain, cb->release, cb->equal} : Holding{};
}
Holding ValueHolding(const CFDictionaryValueCallBacks* cb) {
    return cb ? Holding{cb->retain, cb->release, cb->equal} : Holding{};
}
Holding ArrayHolding(const CFArrayCallBacks* cb) {
    return cb ? Holding{cb->retain, cb->release, cb->equal} : Holding{};
}

Dictionary* DictOf(CFTypeRef d) { return AsMutable<Dictionary>(d, kTypeDictionary); }
Array* ArrayOf(CFTypeRef a) { return AsMutable<Array>(a, kTypeArray); }

}  // namespace
}  // namespace vesko::cf

using namespace vesko::cf;

extern "C" {

// CFRetain and CFRelease pass over null, so a null key or value can be held with these callbacks.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, RetainValue, ReleaseValue, nullptr, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainValue, ReleaseValue, nullptr, CFEqual};
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainValue, ReleaseValue, nullptr, CFEqual};

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) noexcept try {
    if (capacity < 0) return nullptr;
    return RefOf<CFMutableDictionaryRef>(
        new Dictionary(capacity, KeyHolding(keyCallBacks), ValueHolding(valueCallBacks)));
}
VESKO_FAILS_WITH(nullptr)

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) noexcept try {
    // Null arrays are accepted only for zero pairs.
    if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
    return Filled<CFDictionaryRef>(new Dictionary(0, KeyHolding(keyCallBacks), ValueHolding(valueCallBacks)),
                                   [&](Dictionary* d) {
                                       // Replacing lets the last duplicate win: keys a, b, a with
                                       // values 1, 2, 3 give a=3, b=2, with a still first.
                                       for (CFIndex i = 0; i < numValues; ++i) d->Put(keys[i], values[i], true);
                                   });
}
VESKO_FAILS_WITH(nullptr)

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) noexcept try {
    if (Dictionary* d = DictOf(theDict)) d->Put(key, value, false);
}
VESKO_FAILS_WITH()

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) noexcept try {
    if (Dictionary* d = DictOf(theDict)) d->Put(key, value, true);
}
VESKO_FAILS_WITH()

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) noexcept try {
    if (Dictionary* d = DictOf(theDict)) d->Remove(key);
}
VESKO_FAILS_WITH()

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) noexcept try {
    const Dictionary* d = DictOf(theDict);
    const auto* e = d ? d->Find(key) : nullptr;
    // The value stays owned by the dictionary. A held null looks the same as a missing key here;
    // CFDictionaryContainsKey tells them apart.
    return e ? e->second : nullptr;
}
VESKO_FAILS_WITH(nullptr)

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) noexcept try {
    const Dictionary* d = DictOf(theDict);
    return d && d->Find(key);
}
VESKO_FAILS_WITH(false)

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) noexcept try {
    const Dictionary* d = DictOf(theDict);
    return d && d->HoldsValue(value);
}
VESKO_FAILS_WITH(false)

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) noexcept try {
    const Dictionary* d = DictOf(theDict);
    return d ? CFIndex(d->entries().size()) : 0;
}
VESKO_FAILS_WITH(0)

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) noexcept try {
    const Dictionary* d = DictOf(theDict);
    if (!d) return;
    std::size_t i = 0;
    for (const auto& [k, v] : d->entries()) {
        // The pointers are handed out without a retain, and the arrays' size is not checked: the
        // caller provides room for CFDictionaryGetCount entries.
        if (keys) keys[i] = k;
        if (values) values[i] = v;
        ++i;
    }
}
VESKO_FAILS_WITH()

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks) noexcept
    try {
    if (capacity < 0) return nullptr;
    return RefOf<CFMutableArrayRef>(new Array(capacity, ArrayHolding(callBacks)));
}
VESKO_FAILS_WITH(nullptr)

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) noexcept try {
    if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
    return Filled<CFArrayRef>(new Array(0, ArrayHolding(callBacks)), [&](Array* a) {
        for (CFIndex i = 0; i < numValues; ++i) a->Append(values[i]);
    });
}
VESKO_FAILS_WITH(nullptr)

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) noexcept try {
    const Array* src = ArrayOf(theArray);
    if (!src || capacity < 0) return nullptr;
    // Append silently ignores what exceeds the capacity, so a limit below the source's count would
    // lose entries. Three entries with capacity 2 give null; capacity 0 has no limit.
    if (capacity > 0 && std::size_t(capacity) < src->items().size()) return nullptr;
    // The copy takes over the source's callbacks and takes its own reference to each entry, so
    // either array can go first.
    return Filled<CFMutableArrayRef>(new Array(capacity, src->holding()), [&](Array* a) {
        for (const void* v : src->items()) a->Append(v);
    });
}
VESKO_FAILS_WITH(nullptr)

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) noexcept try {
    if (Array* a = ArrayOf(theArray)) a->Append(value);
}
VESKO_FAILS_WITH()

CFIndex CFArrayGetCount(CFArrayRef theArray) noexcept try {
    const Array* a = ArrayOf(theArray);
    return a ? CFIndex(a->items().size()) : 0;
}
VESKO_FAILS_WITH(0)

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) noexcept try {
    const Array* a = ArrayOf(theArray);
    if (!a || idx < 0 || std::size_t(idx) >= a->items().size()) return nullptr;
    // Borrowed from the array: a caller that needs the entry for longer must retain it.
    return a->items()[std::size_t(idx)];
}
VESKO_FAILS_WITH(nullptr)

}  // extern "C"
