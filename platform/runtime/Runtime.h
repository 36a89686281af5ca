#pragma once
// A small object runtime for the classes that must be found or called by name: a registry of
// classes (create by name), selectors as strings with a method table searched up the class
// chain (so optional delegate methods can be asked for with respondsTo), weak references and
// associated objects. Ordinary code stays plain C++; only classes that are looked up by name
// (principal classes of bundles, delegates with optional methods) register here. Methods can
// be added to a registered class later, from another library, the way categories extend it.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/core/Result.h"

namespace platform::runtime {

class Object;
class Class;

// A method takes the receiver and its arguments and answers a value (null for none). Objects
// travel in arguments and answers as objectValue() values.
using Method = std::function<common::Value(Object& self, const common::Array& arguments)>;
// A class method takes the class it was sent to (a subclass inherits it) and its arguments.
using ClassMethod = std::function<common::Value(const Class& receiver, const common::Array& arguments)>;
using Factory = std::function<std::shared_ptr<Object>()>;

class Class {
public:
    const std::string& name() const { return name_; }
    const Class* superclass() const { return superclass_; }
    bool isSubclassOf(const Class& other) const;
    // Searches this class, then its superclasses.
    const Method* method(std::string_view selector) const;
    bool instancesRespondTo(std::string_view selector) const { return method(selector) != nullptr; }
    // Adds or replaces a method; later lookups see it (thread-safe).
    void addMethod(std::string selector, Method method);
    std::vector<std::string> selectors() const;
    // Class methods, searched up the class chain like instance methods.
    void addClassMethod(std::string selector, ClassMethod method);
    bool respondsToClassMethod(std::string_view selector) const { return classMethod(selector) != nullptr; }
    common::Result<common::Value> performClassMethod(std::string_view selector, const common::Array& arguments = {}) const;
    // A new instance; null when the class was registered without a factory.
    std::shared_ptr<Object> create() const;

private:
    friend class Registry;
    Class(std::string name, const Class* superclass, Factory factory)
        : name_(std::move(name)), superclass_(superclass), factory_(std::move(factory)) {}
    const ClassMethod* classMethod(std::string_view selector) const;

    std::string name_;
    const Class* superclass_;
    Factory factory_;
    mutable std::mutex mutex_;
    std::map<std::string, Method, std::less<>> methods_;
    std::map<std::string, ClassMethod, std::less<>> classMethods_;
};

// Every object the runtime can name derives from Object and is held by shared_ptr, so weak
// references are std::weak_ptr.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    // The registered class: set by Class::create or adopt(), else the class the C++ type
    // declares with WRIST_RUNTIME_CLASS.
    const Class* objectClass() const { return class_ ? class_ : declaredClass(); }
    bool isKindOf(std::string_view className) const;
    bool respondsTo(std::string_view selector) const;
    // "<ClassName: 0x...>" (logs show objects by it).
    virtual std::string description() const;
    // Calls a method by selector; an error when the object does not respond to it.
    common::Result<common::Value> perform(std::string_view selector, const common::Array& arguments = {});

    // Associated objects: values other code hangs on this object by key (any address it owns).
    void setAssociated(const void* key, std::any value);
    const std::any* associated(const void* key) const;
    void removeAssociated(const void* key);

    // Gives an object made outside Class::create its class.
    void adopt(const Class& cls) { class_ = &cls; }

protected:
    virtual const Class* declaredClass() const { return nullptr; }

private:
    const Class* class_ = nullptr;
    mutable std::mutex associationsMutex_;
    std::map<const void*, std::any> associations_;
};

template <class T>
using WeakRef = std::weak_ptr<T>;

class Registry {
public:
    static Registry& shared();
    // Registers a class; the superclass must be registered first (empty for a root class).
    // Registering a name twice keeps the first and answers it.
    Class& registerClass(std::string name, std::string_view superclass, Factory factory);
    const Class* find(std::string_view name) const;
    Class* findMutable(std::string_view name);
    std::shared_ptr<Object> create(std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Class>, std::less<>> classes_;
};

// An object as a value, for method arguments and answers; objectIn() gives it back (null for
// any other value).
common::Value objectValue(std::shared_ptr<Object> object);
std::shared_ptr<Object> objectIn(const common::Value& value);

namespace detail {
template <class T>
Factory factoryFor() {
    if constexpr (std::is_default_constructible_v<T>)
        return [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); };
    else
        return nullptr;
}
}  // namespace detail

// Declares, inside a class body, the runtime class of a C++ class: registered on first use
// under its C++ name (its superclass first), with a factory when it is default-constructible.
// Every object of the type then answers objectClass() with it, so isKindOf, respondsTo and
// perform see the methods added to it.
//   class Widget : public Base { WRIST_RUNTIME_CLASS(Widget, Base) ... };
#define WRIST_RUNTIME_CLASS(Type, Super)                                                                       \
public:                                                                                                        \
    static const ::platform::runtime::Class& runtimeClass() {                                                  \
        static ::platform::runtime::Class& registered = ::platform::runtime::Registry::shared().registerClass( \
            #Type, Super::runtimeClass().name(), ::platform::runtime::detail::factoryFor<Type>());             \
        return registered;                                                                                     \
    }                                                                                                          \
                                                                                                               \
protected:                                                                                                     \
    const ::platform::runtime::Class* declaredClass() const override { return &runtimeClass(); }              \
                                                                                                               \
public:

// The same for a class whose superclass is Object itself.
#define WRIST_RUNTIME_ROOT_CLASS(Type)                                                                         \
public:                                                                                                        \
    static const ::platform::runtime::Class& runtimeClass() {                                                  \
        static ::platform::runtime::Class& registered = ::platform::runtime::Registry::shared().registerClass( \
            #Type, "", ::platform::runtime::detail::factoryFor<Type>());                                       \
        return registered;                                                                                     \
    }                                                                                                          \
                                                                                                               \
protected:                                                                                                     \
    const ::platform::runtime::Class* declaredClass() const override { return &runtimeClass(); }              \
                                                                                                               \
public:

// Registers T under `name` from a static initializer:
//   WRIST_REGISTER_CLASS(MyPlugin, "MyPlugin", "")
#define WRIST_REGISTER_CLASS(Type, name, superclass)                                                \
    static ::platform::runtime::Class& WRIST_CONCAT(wristClass_, __LINE__) =                           \
        ::platform::runtime::Registry::shared().registerClass(name, superclass,                         \
                                                              [] { return std::make_shared<Type>(); })

}  // namespace platform::runtime
