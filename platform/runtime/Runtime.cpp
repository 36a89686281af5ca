/*
 * Finds classes by name and dispatches their methods, class methods, fields and protocols by
 * string. The shared registry is never destroyed and drops no class, which lets superclass links,
 * objects and callers hold plain pointers to classes. A lookup starts at one class and walks its
 * superclass chain, so the nearest definition wins and an entry added to a superclass later is
 * seen by its subclasses. An object without a class is treated like a missing entry. Each class
 * guards its tables with its own mutex, and the functions found run after that lock is released.
 */
#include "platform/runtime/Runtime.h"

#include <cstdio>

namespace platform::runtime {

// A class counts as a subclass of itself.
bool Class::isSubclassOf(const Class& other) const {
    for (const Class* c = this; c; c = c->superclass_)
        if (c == &other) return true;
    return false;
}

// Holds one class's lock at a time while climbing. The pointer stays usable after the lock is
// released because std::map does not move its entries on insertion and nothing here erases them.
const Method* Class::method(std::string_view selector) const {
    for (const Class* c = this; c; c = c->superclass_) {
        std::lock_guard lock(c->mutex_);
        auto it = c->methods_.find(selector);
        if (it != c->methods_.end()) return &it->second;
    }
    return nullptr;
}

void Class::addMethod(std::string selector, Method method) {
    std::lock_guard lock(mutex_);
    methods_.insert_or_assign(std::move(selector), std::move(method));
}

// Lists this class's own selectors in sorted order, without the inherited ones that method() would
// find.
std::vector<std::string> Class::selectors() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [s, m] : methods_) out.push_back(s);
    return out;
}

void Class::addClassMethod(std::string selector, ClassMethod method) {
    std::lock_guard lock(mutex_);
    classMethods_.insert_or_assign(std::move(selector), std::move(method));
}

const ClassMethod* Class::classMethod(std::string_view selector) const {
    for (const Class* c = this; c; c = c->superclass_) {
        std::lock_guard lock(c->mutex_);
        auto it = c->classMethods_.find(selector);
        if (it != c->classMethods_.end()) return &it->second;
    }
    return nullptr;
}

common::Result<common::Value> Class::performClassMethod(std::string_view selector, const common::Array& arguments) const {
    const ClassMethod* m = classMethod(selector);
    if (!m) return common::fail(common::PlatformError::Unsupported, name_ + " does not respond to +" + std::string(selector));
    // The receiver passed on is this class, even when the method was found on a superclass, so an
    // inherited class method can tell which subclass it was sent to.
    return (*m)(*this, arguments);
}

std::shared_ptr<Object> Class::create() const {
    if (!factory_) return nullptr;
    std::shared_ptr<Object> o = factory_();
    // Takes precedence over the class the C++ type declares, so one C++ type can serve several
    // registered names.
    if (o) o->adopt(*this);
    return o;
}

void Class::adoptProtocol(std::string protocol) {
    std::lock_guard lock(mutex_);
    protocols_.insert(std::move(protocol));
}

bool Class::conformsToProtocol(std::string_view protocol) const {
    for (const Class* c = this; c; c = c->superclass_) {
        std::lock_guard lock(c->mutex_);
        if (c->protocols_.find(protocol) != c->protocols_.end()) return true;
    }
    return false;
}

void Class::addField(std::string name, FieldType type, FieldReader read) {
    std::lock_guard lock(mutex_);
    fields_.insert_or_assign(std::move(name), Field{type, std::move(read)});
}

const Field* Class::field(std::string_view name) const {
    for (const Class* c = this; c; c = c->superclass_) {
        std::lock_guard lock(c->mutex_);
        auto it = c->fields_.find(name);
        if (it != c->fields_.end()) return &it->second;
    }
    return nullptr;
}

std::vector<std::string> Class::fieldNames() const {
    std::vector<std::string> out;
    for (const Class* c = this; c; c = c->superclass_) {
        std::lock_guard lock(c->mutex_);
        // A name that a subclass redefines appears once for each class that has it; the subclass's
        // own names come first.
        for (const auto& [name, field] : c->fields_) out.push_back(name);
    }
    return out;
}

bool Object::conformsToProtocol(std::string_view protocol) const {
    const Class* c = objectClass();
    return c && c->conformsToProtocol(protocol);
}

common::Result<common::Value> Object::valueForField(std::string_view name) const {
    const Class* c = objectClass();
    const Field* f = c ? c->field(name) : nullptr;
    if (!f) return common::fail(common::PlatformError::NotFound,
                                (c ? c->name() : std::string("object")) + " has no field " + std::string(name));
    return f->read(*this);
}

bool Object::isKindOf(std::string_view className) const {
    for (const Class* c = objectClass(); c; c = c->superclass())
        if (c->name() == className) return true;
    return false;
}

std::string Object::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    const Class* c = objectClass();
    return "<" + (c ? c->name() : std::string("Object")) + ": " + address + ">";
}

bool Object::respondsTo(std::string_view selector) const {
    const Class* c = objectClass();
    return c && c->instancesRespondTo(selector);
}

common::Result<common::Value> Object::perform(std::string_view selector, const common::Array& arguments) {
    const Class* c = objectClass();
    const Method* m = c ? c->method(selector) : nullptr;
    if (!m) {
        return common::fail(common::PlatformError::Unsupported,
                            (c ? c->name() : std::string("object")) + " does not respond to " + std::string(selector));
    }
    // An error means no method was found; whatever the method answers, null included, is a
    // success.
    return (*m)(*this, arguments);
}

void Object::setAssociated(const void* key, std::any value) {
    std::lock_guard lock(associationsMutex_);
    associations_.insert_or_assign(key, std::move(value));
}

// Points into the map: removeAssociated for this key ends the pointer's life, and a later
// setAssociated changes what it points at.
const std::any* Object::associated(const void* key) const {
    std::lock_guard lock(associationsMutex_);
    auto it = associations_.find(key);
    return it == associations_.end() ? nullptr : &it->second;
}

void Object::removeAssociated(const void* key) {
    std::lock_guard lock(associationsMutex_);
    associations_.erase(key);
}

namespace {
// Wraps an object so it can travel inside a Value. It shares ownership, and equality and hash go
// by the object's address, so two holders of one object compare equal.
class ObjectHolder final : public common::Opaque {
public:
    explicit ObjectHolder(std::shared_ptr<Object> object) : object_(std::move(object)) {}
    std::string_view typeName() const override { return "object"; }
    bool equals(const common::Opaque& other) const override {
        auto* o = dynamic_cast<const ObjectHolder*>(&other);
        return o && o->object_ == object_;
    }
    std::size_t hash() const override { return std::hash<const void*>()(object_.get()); }
    std::string describe() const override {
        const Class* c = object_ ? object_->objectClass() : nullptr;
        return "<" + (c ? c->name() : std::string("object")) + ">";
    }
    const std::shared_ptr<Object>& object() const { return object_; }

private:
    std::shared_ptr<Object> object_;
};
}  // namespace

// A null object still gives an opaque value rather than a null one; objectIn() answers null for
// it.
common::Value objectValue(std::shared_ptr<Object> object) {
    return common::Value(std::shared_ptr<const common::Opaque>(std::make_shared<ObjectHolder>(std::move(object))));
}

std::shared_ptr<Object> objectIn(const common::Value& value) {
    auto* holder = dynamic_cast<const ObjectHolder*>(value.opaque());
    return holder ? holder->object() : nullptr;
}

Registry& Registry::shared() {
    static Registry* registry = new Registry;  // lives through static destruction
    return *registry;
}

Class& Registry::registerClass(std::string name, std::string_view superclass, Factory factory) {
    std::lock_guard lock(mutex_);
    // For a known name the superclass and factory passed now are ignored.
    if (auto it = classes_.find(name); it != classes_.end()) return *it->second;
    const Class* super = nullptr;
    if (!superclass.empty()) {
        // A superclass name not yet registered leaves the class without a superclass, and
        // registering that name later does not link the two.
        auto it = classes_.find(superclass);
        if (it != classes_.end()) super = it->second.get();
    }
    // Uses new rather than make_unique because the constructor is private and only Registry is a
    // friend.
    auto cls = std::unique_ptr<Class>(new Class(name, super, std::move(factory)));
    Class& ref = *cls;
    classes_.emplace(std::move(name), std::move(cls));
    return ref;
}

const Class* Registry::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

Class* Registry::findMutable(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : it->second.get();
}

// find() releases the registry's lock before the factory runs, so a factory may itself use the
// registry without deadlock.
std::shared_ptr<Object> Registry::create(std::string_view name) const {
    const Class* c = find(name);
    return c ? c->create() : nullptr;
}

}  // namespace platform::runtime
