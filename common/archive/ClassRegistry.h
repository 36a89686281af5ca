#pragma once
// The classes a decoder can make by name. The built-in value classes are always there; other
// classes register from a static initializer (ClassRegistration) in a file that their program
// links, before any thread decodes: the registry takes no lock.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/Archivable.h"

namespace common::archive {

// Makes an empty instance for Archivable::decode to fill.
using ClassFactory = std::function<ObjectPtr()>;

struct ClassDescription {
    std::string name;
    // Nearest first, ending with the root class "NSObject"; recorded in the archive after the name.
    std::vector<std::string> superclasses;
    ClassFactory factory;
};

class ClassRegistry {
public:
    static ClassRegistry& shared();

    // Registers a class; a name that is taken keeps its first class (false).
    bool add(std::string name, std::vector<std::string> superclasses, ClassFactory factory);
    const ClassDescription* find(std::string_view name) const;

private:
    ClassRegistry();
    std::map<std::string, ClassDescription, std::less<>> classes_;
};

// Whether the class or one of its superclasses is in `allowed`.
bool isKindOfAny(const ClassDescription& description, const ClassSet& allowed);

inline bool registerClass(std::string name, std::vector<std::string> superclasses, ClassFactory factory) {
    return ClassRegistry::shared().add(std::move(name), std::move(superclasses), std::move(factory));
}

// `const ClassRegistration<Face> kFaceClass{"Face", {"NSObject"}};` at namespace scope.
template <class T>
struct ClassRegistration {
    ClassRegistration(std::string name, std::vector<std::string> superclasses) {
        registerClass(std::move(name), std::move(superclasses), [] { return std::make_shared<T>(); });
    }
};

}  // namespace common::archive
