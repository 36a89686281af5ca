/*
 * Holds a tree of services and answers queries and edits on it, by path or by criteria. A
 * property-list value is turned into nodes once, and later calls work on those nodes. A node
 * stores no path, so a record is built from the node plus the path walked to reach it. The
 * property calls, add and remove locate their service through find, while match walks the whole
 * tree and puts each record to serviceMatches. A failed edit returns an error in the device
 * protocol's domain and leaves the tree as it was.
 */
#include "platform/device/DriverRegistry.h"

#include <functional>

#include "platform/device/DeviceProtocol.h"
#include "platform/device/SimulatedDrivers.h"

namespace platform::device {

namespace {

common::Error registryError(protocol::DeviceError code, std::string what) {
    return common::Error(std::string(protocol::kErrorDomain), static_cast<std::int64_t>(code), std::move(what));
}

}  // namespace

ServiceMatch ServiceMatch::byClass(std::string serviceClass) {
    ServiceMatch m;
    m.serviceClass = std::move(serviceClass);
    return m;
}

ServiceMatch ServiceMatch::byPath(std::string path) {
    ServiceMatch m;
    m.path = std::move(path);
    return m;
}

ServiceMatch ServiceMatch::byProperties(common::Dictionary properties) {
    ServiceMatch m;
    m.properties = std::move(properties);
    return m;
}

// The criteria must all hold and an unset one passes, so an empty ServiceMatch accepts any record.
// A criterion that is set fails when the record has no text under its key.
bool serviceMatches(const ServiceMatch& m, const common::Value& record) {
    auto textIs = [&](const std::optional<std::string>& wanted, std::string_view key) {
        return !wanted || (record.stringAt(key) && *record.stringAt(key) == *wanted);
    };
    if (!textIs(m.serviceClass, "Class") || !textIs(m.name, "Name") || !textIs(m.path, "Path")) return false;
    const common::Dictionary* properties = record.dictionaryAt("Properties");
    for (const auto& [key, value] : m.properties) {
        // Tested inside the loop, so a record without "Properties" fails only if some property is
        // wanted.
        if (!properties) return false;
        auto it = properties->find(key);
        if (it == properties->end() || !(it->second == value)) return false;
    }
    return true;
}

common::Value DriverRegistry::recordOf(const Node& node, const std::string& path) {
    return common::Dictionary{{"Path", path}, {"Name", node.name}, {"Class", node.serviceClass}, {"Properties", node.properties},
                              {"State", serviceStateValue(node.state)}};
}

// Starts from the defaults of ServiceState and overrides what the dictionary holds: {"Busy": 2}
// gives a registered, matched, active service with busy 2 and retain 1. A null pointer gives the
// defaults alone.
ServiceState serviceStateFrom(const common::Dictionary* state) {
    ServiceState out;
    if (!state) return out;
    const common::Value value(*state);
    out.registered = value.boolAt("Registered").value_or(out.registered);
    out.matched = value.boolAt("Matched").value_or(out.matched);
    out.active = value.boolAt("Active").value_or(out.active);
    out.busy = value.int64At("Busy").value_or(out.busy);
    out.retain = value.int64At("Retain").value_or(out.retain);
    return out;
}

common::Dictionary serviceStateValue(const ServiceState& state) {
    return {{"Registered", state.registered}, {"Matched", state.matched}, {"Active", state.active},
            {"Busy", state.busy}, {"Retain", state.retain}};
}

DriverRegistry::DriverRegistry() : root_(std::make_unique<Node>()) { root_->serviceClass = "Root"; }

// Builds a node and, by recursion, its children. TRY leaves at the first bad child, so one bad
// entry at any depth rejects the whole tree. A slash in a name is refused because find splits
// paths at slashes and could never reach such a service.
common::Result<std::unique_ptr<DriverRegistry::Node>> DriverRegistry::nodeFrom(const common::Value& value) {
    if (!value.isDictionary()) return common::Unexpected(registryError(protocol::DeviceError::BadArgument, "a registry entry is not a dictionary"));
    auto node = std::make_unique<Node>();
    node->name = std::string(value.find("Name") ? value.find("Name")->stringOr("") : "");
    node->serviceClass = std::string(value.find("Class") ? value.find("Class")->stringOr("") : "");
    if (node->name.find('/') != std::string::npos)
        return common::Unexpected(registryError(protocol::DeviceError::BadArgument, "a service name holds a /"));
    if (const common::Dictionary* properties = value.dictionaryAt("Properties")) node->properties = *properties;
    node->state = serviceStateFrom(value.dictionaryAt("State"));
    if (const common::Array* children = value.arrayAt("Children"))
        for (const common::Value& child : *children) node->children.push_back(TRY(nodeFrom(child)));
    return node;
}

common::Result<DriverRegistry> DriverRegistry::fromValue(const common::Value& tree) {
    DriverRegistry registry;
    // The constructor's empty root is replaced only once the whole tree has been read.
    registry.root_ = TRY(nodeFrom(tree));
    return registry;
}

// The inverse of nodeFrom. A leaf gets no "Children" key, while "State" is written even if the
// tree was read without one.
common::Value DriverRegistry::valueOf(const Node& node) {
    common::Dictionary out{{"Name", node.name}, {"Class", node.serviceClass}, {"Properties", node.properties}, {"State", serviceStateValue(node.state)}};
    common::Array children;
    for (const auto& child : node.children) children.push_back(valueOf(*child));
    if (!children.empty()) out["Children"] = std::move(children);
    return out;
}

common::Value DriverRegistry::toValue() const { return valueOf(*root_); }

common::Array DriverRegistry::match(const ServiceMatch& m) const {
    common::Array out;
    std::function<void(const Node&, const std::string&)> walk = [&](const Node& node, const std::string& path) {
        common::Value record = recordOf(node, path);
        if (serviceMatches(m, record)) out.push_back(std::move(record));
        // The root's "/" becomes empty before joining, otherwise its children would get paths such
        // as "//options". Deeper down, "/arm-io" and "battery" give "/arm-io/battery".
        for (const auto& child : node.children) walk(*child, (path == "/" ? "" : path) + "/" + child->name);
    };
    walk(*root_, "/");
    return out;
}

// Walks one name per step: "/arm-io/battery" loses its leading slash, then "arm-io" is looked up
// under the root and "battery" under that. "/" leaves nothing to walk and yields the root. A path
// without a leading slash, or a name with no matching child, yields null.
DriverRegistry::Node* DriverRegistry::find(std::string_view path) const {
    if (path.empty() || path.front() != '/') return nullptr;
    Node* node = root_.get();
    path.remove_prefix(1);
    while (!path.empty() && node) {
        std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        Node* next = nullptr;
        for (const auto& child : node->children)
            if (child->name == name) next = child.get();
        node = next;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return node;
}

// The pointer refers into the node itself, so it is valid only until that service is removed, and
// a later setProperties shows through it.
const common::Dictionary* DriverRegistry::properties(std::string_view path) const {
    const Node* node = find(path);
    return node ? &node->properties : nullptr;
}

// Reports only keys whose stored value really changed. With "IsCharging" false in the node,
// setting it to false again reports nothing, setting it to true reports it, and a null erases and
// reports it. A null for a key that is not there is skipped.
common::Result<std::vector<std::string>> DriverRegistry::setProperties(std::string_view path,
                                                                      const common::Dictionary& properties) {
    Node* node = find(path);
    if (!node) return common::Unexpected(registryError(protocol::DeviceError::NotFound, "no service at " + std::string(path)));
    std::vector<std::string> changed;
    for (const auto& [key, value] : properties) {
        auto it = node->properties.find(key);
        if (value.isNull()) {
            if (it == node->properties.end()) continue;
            node->properties.erase(it);
        } else if (it != node->properties.end() && it->second == value) {
            continue;
        } else {
            node->properties[key] = value;
        }
        changed.push_back(key);
    }
    return changed;
}

// The checks come before the node is built, so a refused add changes nothing. Sibling names must
// differ because a path identifies a service by name alone.
common::Result<std::string> DriverRegistry::add(std::string_view parent, std::string name, std::string serviceClass,
                                                common::Dictionary properties, ServiceState state) {
    Node* node = find(parent);
    if (!node) return common::Unexpected(registryError(protocol::DeviceError::NotFound, "no service at " + std::string(parent)));
    if (name.empty() || name.find('/') != std::string::npos)
        return common::Unexpected(registryError(protocol::DeviceError::BadArgument, "a service needs a name without /"));
    for (const auto& child : node->children)
        if (child->name == name)
            return common::Unexpected(registryError(protocol::DeviceError::BadArgument, "a service of that name exists"));
    auto child = std::make_unique<Node>();
    child->name = std::move(name);
    child->serviceClass = std::move(serviceClass);
    child->properties = std::move(properties);
    child->state = state;
    // Built before the push, which moves the child away and leaves the pointer null.
    std::string path = (parent == "/" ? "" : std::string(parent)) + "/" + child->name;
    node->children.push_back(std::move(child));
    return path;
}

common::Result<common::Array> DriverRegistry::remove(std::string_view path) {
    std::size_t slash = path.rfind('/');
    // The parent is what precedes the last slash: "/arm-io" for "/arm-io/battery", and "/" for
    // "/options", where the slash is at index 0 and the cut would be empty.
    Node* parent = slash == std::string_view::npos ? nullptr : find(slash == 0 ? "/" : path.substr(0, slash));
    Node* node = find(path);
    // For "/" both lookups give the root, so the last test is what keeps the root from being
    // removed.
    if (!parent || !node || node == root_.get())
        return common::Unexpected(registryError(protocol::DeviceError::NotFound, "no service at " + std::string(path)));
    common::Array removed;
    std::function<void(const Node&, const std::string&)> collect = [&](const Node& n, const std::string& p) {
        removed.push_back(recordOf(n, p));
        for (const auto& child : n.children) collect(*child, p + "/" + child->name);
    };
    // The records must be taken before the erase below, which destroys the node and everything
    // under it. A service comes before its children in the result.
    collect(*node, std::string(path));
    std::erase_if(parent->children, [node](const auto& child) { return child.get() == node; });
    return removed;
}

// No entry carries a "State", so once read through fromValue these services take the default one.
common::Value defaultRegistryTree() {
    auto service = [](std::string name, std::string serviceClass, common::Dictionary properties) {
        return common::Value(common::Dictionary{{"Name", name}, {"Class", serviceClass}, {"Properties", std::move(properties)}});
    };
    return common::Dictionary{
        {"Name", ""},
        {"Class", "Root"},
        {"Children",
         common::Array{
             service("power-source", std::string(kPowerSourceClass),
                     {{"CurrentCapacity", 80}, {"MaxCapacity", 100}, {"ExternalConnected", false}, {"IsCharging", false}}),
             service("options", "IODTNVRAM", {}),
             service("baseband", "TamsorBaseband", {{"class", common::Value::bytes("\x00\x00\x00\x00", 4)}}),
             service("credential-manager", "TamsorCredentialManager", {}),
             service("code-signing-integrity", std::string(integrity_facility::kServiceClass), {}),
         }},
    };
}

}  // namespace platform::device
