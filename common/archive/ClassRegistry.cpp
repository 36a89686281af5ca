/*
 * Maps archived class names to their superclasses and to factories that make empty instances for
 * decode to fill. The shared registry adds the built-in classes as it is constructed, so they are
 * present before a caller can look up or add another. Allowed-class checks use the recorded
 * superclass names and not the C++ inheritance, which is why each chain must be spelled out in
 * full.
 */
#include "common/archive/ClassRegistry.h"

#include <algorithm>

#include "common/archive/ArchivedArray.h"
#include "common/archive/ArchivedSet.h"
#include "common/archive/ArchivedURL.h"
#include "common/archive/ArchivedData.h"
#include "common/archive/ArchivedDate.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedError.h"
#include "common/archive/ArchivedNull.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ArchivedUuid.h"
#include "common/archive/ClassNames.h"

namespace common::archive {

namespace {

// The arguments are captured by value and copied on each call, so a factory can run many times,
// and every instance starts from the same state and shares none of it.
template <class T, class... Args>
ClassFactory makes(Args... args) {
    return [=] { return std::make_shared<T>(args...); };
}

}  // namespace

// The built-ins register here rather than from static initializers of their own files, which a
// static library would drop when nothing else in them is referenced.
ClassRegistry::ClassRegistry() {
    const std::string root(kRootClassName);
    // The root class goes last, after the nearer superclasses: "NSMutableString" gets "NSString",
    // "NSObject", and "NSString" gets just "NSObject".
    auto builtin = [&](std::string_view name, std::vector<std::string> superclasses, ClassFactory factory) {
        superclasses.push_back(root);
        add(std::string(name), std::move(superclasses), std::move(factory));
    };
    builtin(kStringClassName, {}, makes<ArchivedString>(std::string(), Mutability::Immutable));
    builtin(kMutableStringClassName, {std::string(kStringClassName)},
            makes<ArchivedString>(std::string(), Mutability::Mutable));
    // The zero is only a starting value. Numbers are stored inline, and ArchivedNumber::decode
    // refuses the object form.
    builtin(kNumberClassName, {std::string(kNumberSuperclassName)}, makes<ArchivedNumber>(Value(0)));
    builtin(kDataClassName, {}, makes<ArchivedData>(Bytes(), Mutability::Immutable));
    builtin(kMutableDataClassName, {std::string(kDataClassName)}, makes<ArchivedData>(Bytes(), Mutability::Mutable));
    builtin(kDateClassName, {}, makes<ArchivedDate>(Date{}));
    builtin(kArrayClassName, {}, makes<ArchivedArray>(Mutability::Immutable));
    builtin(kMutableArrayClassName, {std::string(kArrayClassName)}, makes<ArchivedArray>(Mutability::Mutable));
    builtin(kDictionaryClassName, {}, makes<ArchivedDictionary>(Mutability::Immutable));
    builtin(kMutableDictionaryClassName, {std::string(kDictionaryClassName)},
            makes<ArchivedDictionary>(Mutability::Mutable));
    builtin(kUuidClassName, {}, makes<ArchivedUuid>(Uuid()));
    builtin(kNullClassName, {}, makes<ArchivedNull>());
    builtin(kErrorClassName, {}, makes<ArchivedError>(Error()));
    builtin(kSetClassName, {}, makes<ArchivedSet>(Mutability::Immutable));
    builtin(kMutableSetClassName, {std::string(kSetClassName)}, makes<ArchivedSet>(Mutability::Mutable));
    // Ordered sets share the C++ type of plain sets but do not name "NSSet" as a superclass, so
    // allowing "NSSet" does not admit them.
    builtin(kOrderedSetClassName, {}, makes<ArchivedSet>(Mutability::Immutable, std::vector<ObjectPtr>{}, ArchivedSet::Order::Ordered));
    builtin(kMutableOrderedSetClassName, {std::string(kOrderedSetClassName)},
            makes<ArchivedSet>(Mutability::Mutable, std::vector<ObjectPtr>{}, ArchivedSet::Order::Ordered));
    builtin(kURLClassName, {}, makes<ArchivedURL>(std::string()));
}

// Built on first use, so code that registers a class from a static initializer finds it ready
// whatever order the initializers run in.
ClassRegistry& ClassRegistry::shared() {
    static ClassRegistry registry;
    return registry;
}

bool ClassRegistry::add(std::string name, std::vector<std::string> superclasses, ClassFactory factory) {
    // The key needs its own copy: name is moved into the description within the same call, and
    // taking both from one string could leave the key empty.
    std::string key = name;
    // The first registration of a name wins. A repeat changes nothing and answers false, so a
    // built-in class cannot be replaced.
    return classes_.try_emplace(std::move(key), ClassDescription{std::move(name), std::move(superclasses), std::move(factory)})
        .second;
}

const ClassDescription* ClassRegistry::find(std::string_view name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

// Allowing a class also allows those that list it as a superclass: with "NSArray" allowed,
// "NSMutableArray" passes, but allowing only "NSMutableArray" does not admit "NSArray".
bool isKindOfAny(const ClassDescription& description, const ClassSet& allowed) {
    if (allowed.contains(description.name)) return true;
    return std::any_of(description.superclasses.begin(), description.superclasses.end(),
                       [&](const std::string& name) { return allowed.contains(name); });
}

// Mutable variants are left out because isKindOfAny accepts them through their superclasses.
// Errors, sets and URLs are not covered, so a reader that expects them must add their names, as
// ArchivedError does for nested errors.
const ClassSet& valueClasses() {
    static const ClassSet classes{std::string(kStringClassName), std::string(kNumberClassName),
                                  std::string(kDataClassName),   std::string(kDateClassName),
                                  std::string(kArrayClassName),  std::string(kDictionaryClassName),
                                  std::string(kUuidClassName),   std::string(kNullClassName)};
    return classes;
}

}  // namespace common::archive
