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
#include <optional>
#include <mutex>
#include <set>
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

// Members another component reads by name (the accessibility bundles read an app's fields so):
// each field has a type, and readField<T> checks it.
enum class FieldType { Bool, Integer, Real, String, Object, StringArray };
using FieldReader = std::function<common::Value(const Object& self)>;
struct Field {
    FieldType type;
    FieldReader read;
};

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

    // Protocols the class adopts (by name); a subclass conforms to its superclasses' protocols.
    void adoptProtocol(std::string protocol);
    bool conformsToProtocol(std::string_view protocol) const;
    // Fields readable by name, searched up the class chain like methods.
    void addField(std::string name, FieldType type, FieldReader read);
    const Field* field(std::string_view name) const;
    std::vector<std::string> fieldNames() const;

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
    std::set<std::string, std::less<>> protocols_;
    std::map<std::string, Field, std::less<>> fields_;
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
    bool conformsToProtocol(std::string_view protocol) const;
    // A field's value; an error when the class has no such field.
    common::Result<common::Value> valueForField(std::string_view name) const;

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

// How a C++ value travels as a field.
template <class T, class = void>
struct FieldTraits;
template <>
struct FieldTraits<bool> {
    static constexpr FieldType type = FieldType::Bool;
    static common::Value toValue(bool v) { return v; }
    static std::optional<bool> fromValue(const common::Value& v) { return v.asBool(); }
};
template <class T>
struct FieldTraits<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr FieldType type = FieldType::Integer;
    static common::Value toValue(T v) { return static_cast<long long>(v); }
    static std::optional<T> fromValue(const common::Value& v) {
        auto i = v.asInt64();
        return i ? std::optional<T>(static_cast<T>(*i)) : std::nullopt;
    }
};
template <class T>
struct FieldTraits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr FieldType type = FieldType::Real;
    static common::Value toValue(T v) { return static_cast<double>(v); }
    static std::optional<T> fromValue(const common::Value& v) {
        auto d = v.asDouble();
        return d ? std::optional<T>(static_cast<T>(*d)) : std::nullopt;
    }
};
template <>
struct FieldTraits<std::string> {
    static constexpr FieldType type = FieldType::String;
    static common::Value toValue(const std::string& v) { return v; }
    static std::optional<std::string> fromValue(const common::Value& v) {
        return v.string() ? std::optional<std::string>(*v.string()) : std::nullopt;
    }
};
template <>
struct FieldTraits<std::vector<std::string>> {
    static constexpr FieldType type = FieldType::StringArray;
    static common::Value toValue(const std::vector<std::string>& v) {
        common::Array out;
        for (const auto& s : v) out.emplace_back(s);
        return out;
    }
    static std::optional<std::vector<std::string>> fromValue(const common::Value& v) {
        if (!v.array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& e : *v.array())
            if (e.string()) out.push_back(*e.string());
        return out;
    }
};
template <class T>
struct FieldTraits<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<Object, T>>> {
    static constexpr FieldType type = FieldType::Object;
    static common::Value toValue(const std::shared_ptr<T>& v) {
        return v ? objectValue(std::static_pointer_cast<Object>(std::const_pointer_cast<std::remove_const_t<T>>(v)))
                 : common::Value();
    }
    static std::optional<std::shared_ptr<T>> fromValue(const common::Value& v) {
        return std::dynamic_pointer_cast<T>(objectIn(v));
    }
};
template <class T>
struct FieldTraits<std::weak_ptr<T>> : FieldTraits<std::shared_ptr<T>> {
    static common::Value toValue(const std::weak_ptr<T>& v) { return FieldTraits<std::shared_ptr<T>>::toValue(v.lock()); }
};

// Exposes a field of `Owner` under `name`, read by `read(const Owner&)`; its type follows what
// `read` answers.
template <class Owner, class Read>
void exposeField(Class& cls, std::string name, Read read) {
    using R = std::decay_t<std::invoke_result_t<Read, const Owner&>>;
    cls.addField(std::move(name), FieldTraits<R>::type, [read](const Object& self) {
        auto* owner = dynamic_cast<const Owner*>(&self);
        return owner ? FieldTraits<R>::toValue(read(*owner)) : common::Value();
    });
}

// Exposes a member function of `Owner` that takes and answers nothing under `selector`.
template <class Owner>
void exposeMethod(Class& cls, std::string selector, void (Owner::*member)()) {
    cls.addMethod(std::move(selector), [member](Object& self, const common::Array&) {
        if (auto* owner = dynamic_cast<Owner*>(&self)) (owner->*member)();
        return common::Value();
    });
}

// A field's value as T; an error when there is no such field or it is not of T's type.
template <class T>
common::Result<T> readField(const Object& object, std::string_view name) {
    const Class* cls = object.objectClass();
    const Field* field = cls ? cls->field(name) : nullptr;
    if (!field) return common::fail(common::PlatformError::NotFound, "no field " + std::string(name));
    if (field->type != FieldTraits<T>::type)
        return common::fail(common::PlatformError::Invalid, "field " + std::string(name) + " is of another type");
    auto value = FieldTraits<T>::fromValue(field->read(object));
    if (!value) return T{};
    return std::move(*value);
}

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
