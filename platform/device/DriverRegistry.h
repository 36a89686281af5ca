#pragma once
// The driver registry: a tree of services, each with a name, a class, properties and a state,
// read from a property list ({"Name", "Class", "Properties", "State"?, "Children": [...]}, the
// root unnamed; "State" as in a record, each key optional, see serviceStateFrom). A
// service's path is its names from the root joined by "/" ("/options", "/arm-io/battery").
// Plain data; the simulator confines it to its queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::device {

struct ServiceMatch {
    std::optional<std::string> serviceClass;
    std::optional<std::string> name;
    std::optional<std::string> path;
    common::Dictionary properties;  // every entry must be present with an equal value

    static ServiceMatch byClass(std::string serviceClass);
    static ServiceMatch byPath(std::string path);
    static ServiceMatch byProperties(common::Dictionary properties);
};

// Where a service is in its life: a service is registered, matched and active with nothing
// busy and one reference unless its "State" ({"Registered", "Matched", "Active", "Busy",
// "Retain"}) says otherwise.
struct ServiceState {
    bool registered = true;
    bool matched = true;
    bool active = true;
    std::int64_t busy = 0;
    std::int64_t retain = 1;
};
ServiceState serviceStateFrom(const common::Dictionary* state);
common::Dictionary serviceStateValue(const ServiceState& state);

class DriverRegistry {
public:
    DriverRegistry();
    static common::Result<DriverRegistry> fromValue(const common::Value& tree);
    common::Value toValue() const;

    // Each match: {"Path", "Name", "Class", "Properties", "State"}, in depth-first order.
    common::Array match(const ServiceMatch& match) const;
    const common::Dictionary* properties(std::string_view path) const;
    // Merges `properties` into the service's (a null value removes the key); the changed keys.
    common::Result<std::vector<std::string>> setProperties(std::string_view path, const common::Dictionary& properties);
    // Adds a child of `parent`; its path.
    common::Result<std::string> add(std::string_view parent, std::string name, std::string serviceClass,
                                    common::Dictionary properties, ServiceState state = {});
    // Removes a service and its children; their records as they were.
    common::Result<common::Array> remove(std::string_view path);

private:
    struct Node {
        std::string name, serviceClass;
        common::Dictionary properties;
        ServiceState state;
        std::vector<std::unique_ptr<Node>> children;
    };
    static common::Result<std::unique_ptr<Node>> nodeFrom(const common::Value& value);
    static common::Value valueOf(const Node& node);
    static common::Value recordOf(const Node& node, const std::string& path);
    Node* find(std::string_view path) const;

    std::unique_ptr<Node> root_;
};

// Whether a service record ({"Path", "Name", "Class", "Properties", ...}) satisfies `match`.
bool serviceMatches(const ServiceMatch& match, const common::Value& record);

// The tree a new device starts with: the power source, the NVRAM options, the baseband, the
// credential manager, the code-signing integrity facility.
common::Value defaultRegistryTree();

inline constexpr std::string_view kPowerSourcePath = "/power-source";
inline constexpr std::string_view kPowerSourceClass = "IOPMPowerSource";
inline constexpr std::string_view kOptionsPath = "/options";

}  // namespace platform::device
