#include "platform/runtime/Runtime.h"

namespace platform::runtime {

bool Class::isSubclassOf(const Class& other) const {
    for (const Class* c = this; c; c = c->superclass_)
        if (c == &other) return true;
    return false;
}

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

std::vector<std::string> Class::selectors() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [s, m] : methods_) out.push_back(s);
    return out;
}

std::shared_ptr<Object> Class::create() const {
    if (!factory_) return nullptr;
    std::shared_ptr<Object> o = factory_();
    if (o) o->adopt(*this);
    return o;
}

bool Object::isKindOf(std::string_view className) const {
    for (const Class* c = class_; c; c = c->superclass())
        if (c->name() == className) return true;
    return false;
}

bool Object::respondsTo(std::string_view selector) const { return class_ && class_->instancesRespondTo(selector); }

common::Result<common::Value> Object::perform(std::string_view selector, const common::Array& arguments) {
    const Method* m = class_ ? class_->method(selector) : nullptr;
    if (!m) {
        return common::fail(common::PlatformError::Unsupported,
                            (class_ ? class_->name() : std::string("object")) + " does not respond to " +
                                std::string(selector));
    }
    return (*m)(*this, arguments);
}

void Object::setAssociated(const void* key, std::any value) {
    std::lock_guard lock(associationsMutex_);
    associations_.insert_or_assign(key, std::move(value));
}

const std::any* Object::associated(const void* key) const {
    std::lock_guard lock(associationsMutex_);
    auto it = associations_.find(key);
    return it == associations_.end() ? nullptr : &it->second;
}

void Object::removeAssociated(const void* key) {
    std::lock_guard lock(associationsMutex_);
    associations_.erase(key);
}

Registry& Registry::shared() {
    static Registry* registry = new Registry;  // lives through static destruction
    return *registry;
}

Class& Registry::registerClass(std::string name, std::string_view superclass, Factory factory) {
    std::lock_guard lock(mutex_);
    if (auto it = classes_.find(name); it != classes_.end()) return *it->second;
    const Class* super = nullptr;
    if (!superclass.empty()) {
        auto it = classes_.find(superclass);
        if (it != classes_.end()) super = it->second.get();
    }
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

std::shared_ptr<Object> Registry::create(std::string_view name) const {
    const Class* c = find(name);
    return c ? c->create() : nullptr;
}

}  // namespace platform::runtime
