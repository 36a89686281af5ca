#include "daemons/Relvane/DiagnosticsSections.h"

#include "platform/device/DriverRegistry.h"

#include <map>

#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/device/DriverRegistry.h"

namespace relvane {
namespace {

using common::Value;
using platform::device::ServiceMatch;

const common::Log kDiagnosticsSectionsLog{"com.tamsor.mobile.diagnostics_relay", "relay"};

platform::device::Device& sharedDevice() { return platform::device::Device::shared(); }

common::Result<common::Array> matching(ServiceMatch match) { return sharedDevice().matchServices(match); }

ServiceMatch byClass(std::string serviceClass, common::Dictionary properties = {}) {
    ServiceMatch match = ServiceMatch::byClass(std::move(serviceClass));
    match.properties = std::move(properties);
    return match;
}

const common::Dictionary* propertiesOf(const Value& record) { return record.dictionaryAt("Properties"); }

constexpr std::uint32_t kNandSizeSelector = 0xFE000200;
constexpr std::uint32_t kNandExportSelector = 0xFE000100;

std::optional<common::Bytes> gather_nand_data() {
    const char* function = "gather_nand_data";
    auto found = matching(byClass("TamsorNANDFTL"));
    if (!found) {
        relayLogError(function, "_load_nand_infoCould not get matching driver service for TamsorNANDFTL");
        return std::nullopt;
    }
    if (found->empty()) {
        relayLogError(function, "Could not get matching service for TamsorNANDFTL");
        return std::nullopt;
    }
    auto connection = sharedDevice().openUserClient(*found->front().stringAt("Path"), 0);
    if (!connection) {
        relayLogError(function, "Could not get connection to service");
        return std::nullopt;
    }
    std::optional<common::Bytes> exported;
    auto size = sharedDevice().callStructMethod(*connection, kNandSizeSelector, {}, 4);
    if (!size || size->result != 0 || size->output.size() != 4) {
        relayLogError(function, ("IOConnectCallStructMethod: " + std::to_string(size ? size->result : -1)).c_str());
    } else {
        const std::uint32_t length = static_cast<std::uint32_t>(size->output[0]) | static_cast<std::uint32_t>(size->output[1]) << 8 |
                                     static_cast<std::uint32_t>(size->output[2]) << 16 | static_cast<std::uint32_t>(size->output[3]) << 24;
        auto data = sharedDevice().callStructMethod(*connection, kNandExportSelector, {}, length);
        if (!data || data->result != 0)
            relayLogError(function, "Could not retrieve data from driver");
        else
            exported = std::move(data->output);
    }
    (void)sharedDevice().closeUserClient(*connection);
    return exported;
}

// The registry's text for a service's state ("!registered", "inactive" for what it is not).
std::string stateText(const common::Dictionary* recorded) {
    const platform::device::ServiceState state = platform::device::serviceStateFrom(recorded);
    return std::string(state.registered ? "" : "!") + "registered, " + (state.matched ? "" : "!") + "matched, " +
           (state.active ? "" : "in") + "active, busy " + std::to_string(state.busy) + ", retain " + std::to_string(state.retain);
}

// The registry as a tree of entry dictionaries, from the depth-first list of its services.
class RegistryTree {
public:
    explicit RegistryTree(const common::Array& services) {
        std::int64_t handle = 1;
        for (const auto& service : services) {
            const std::string* path = service.stringAt("Path");
            if (!path) continue;
            Node node{service, handle++, {}};
            nodes_.emplace(*path, std::move(node));
            order_.push_back(*path);
        }
        for (const auto& path : order_) {
            if (path == "/") continue;
            const auto slash = path.rfind('/');
            const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
            if (auto it = nodes_.find(parent); it != nodes_.end()) it->second.children.push_back(path);
        }
    }
    std::optional<Value> entry(const std::string& path) const {
        auto it = nodes_.find(path);
        if (it == nodes_.end()) return std::nullopt;
        const Node& node = it->second;
        const std::string name = node.record.find("Name") ? std::string(node.record.find("Name")->stringOr("")) : "";
        const std::string serviceClass = node.record.find("Class") ? std::string(node.record.find("Class")->stringOr("")) : "";
        Value out{common::Dictionary{}};
        std::string shown = path == "/" ? "Root" : name;
        if (const common::Dictionary* properties = propertiesOf(node.record))
            if (auto location = properties->find("IOLocation"); location != properties->end() && location->second.isString())
                shown += "@" + *location->second.string();
        out.set("name", shown.substr(0, 127));
        out.set("className", serviceClass);
        out.set("state", stateText(node.record.dictionaryAt("State")));
        out.set("inheritance", path == "/" ? std::string("IORegistryEntry") : "IORegistryEntry : IOService : " + serviceClass);
        out.set("regEntry", Value::int64(node.handle));
        out.set("properties", Value(propertiesOf(node.record) ? *propertiesOf(node.record) : common::Dictionary{}));
        common::Array children;
        for (const auto& child : node.children)
            if (auto built = entry(child)) children.push_back(std::move(*built));
        out.set("children", Value(std::move(children)));
        return out;
    }

private:
    struct Node {
        Value record;
        std::int64_t handle;
        std::vector<std::string> children;
    };
    std::map<std::string, Node> nodes_;
    std::vector<std::string> order_;
};

}  // namespace

void relayLogError(const char* function, const char* text) { kDiagnosticsSectionsLog.error("%s: %s", function, std::string(text).substr(0, 1023)); }

void gather_gas_gauge_info(const Value&, common::Dictionary& diagnostics) {
    common::Dictionary section;
    std::string status = "Success";
    auto found = matching(byClass("IOPMPowerSource", {{"built-in", Value(true)}}));
    if (!found) {
        relayLogError("gather_gas_gauge_info", "Could not create matching dictionary");
        status = "ServiceMatchingFailed";
    } else if (found->empty()) {
        relayLogError("gather_gas_gauge_info", "Could not find the IOPMPowerSource service");
        status = "ServiceLookupFailed";
    } else if (const common::Dictionary* properties = propertiesOf(found->front()); !properties) {
        relayLogError("gather_gas_gauge_info", "Could not create properties\n");
        status = "CreatePropertiesFailed";
    } else {
        for (auto [key, shown] : {std::pair{"CycleCount", "CycleCount"}, std::pair{"DesignCapacity", "DesignCapacity"},
                                  std::pair{"MaxCapacity", "FullChargeCapacity"}}) {
            auto it = properties->find(key);
            if (it == properties->end()) {
                relayLogError("filter_properties", (std::string("Could not lookup value for ") + key).c_str());
                continue;
            }
            section[shown] = it->second;
        }
    }
    section["Status"] = Value(status);
    diagnostics["GasGauge"] = Value(std::move(section));
}

void gather_nand_info(const Value&, common::Dictionary& diagnostics) {
    common::Dictionary section;
    if (auto data = gather_nand_data()) {
        section["Status"] = Value("Success");
        section["AND_STRUCT_WMR_EXPORT_ALL"] = Value(std::move(*data));
    } else {
        relayLogError("gather_nand_info", "Could not gather the NAND information");
        section["Status"] = Value("NANDInfoFailed");
    }
    diagnostics["NAND"] = Value(std::move(section));
}

void gather_wifi_info(const Value&, common::Dictionary& diagnostics) {
    common::Dictionary section;
    auto found = matching(byClass("IO80211Interface"));
    if (!found) {
        section["Status"] = Value("ServiceMatchingFailed");
    } else {
        if (found->empty()) relayLogError("gather_wifi_info", "Could not find the IO80211Interface service");
        section["Status"] = Value("Success");
        section["Active"] = Value(found->empty() ? "NO" : "YES");
    }
    diagnostics["WiFi"] = Value(std::move(section));
}

void gather_hdmi_info(const Value&, common::Dictionary& diagnostics) {
    std::string status = "Failure", connection = "Unplugged";
    auto hdmi = matching(byClass("IOHDMIService"));
    if (!hdmi) {
        status = "ServiceMatchingFailed";
    } else if (!hdmi->empty()) {
        status = "Success";
        connection = "Plugged";
    } else if (auto bridge = matching(byClass("TamsorANX9836")); !bridge) {
        status = "ServiceMatchingFailed";
    } else if (bridge->empty()) {
        relayLogError("gather_hdmi_info", "Could not find the TamsorANX9836 service");
        status = "Success";
    } else {
        const common::Dictionary* properties = propertiesOf(bridge->front());
        auto plugged = properties ? properties->find("ds_plugged") : common::Dictionary::const_iterator{};
        if (!properties || plugged == properties->end()) {
            status = "CreatePropertiesFailed";
        } else if (!plugged->second.asBool() || !plugged->second.isBool()) {
            status = "GetPlugStatusTypeMismatch";
        } else {
            kDiagnosticsSectionsLog.debug("downstream %s\n", *plugged->second.asBool() ? "PLUGGED" : "UNPLUGGED");
            if (*plugged->second.asBool()) {
                status = "Success";
                connection = "Plugged";
            } else {
                status = "GetPlugStatusValueFailred";
            }
        }
    }
    diagnostics["HDMI"] = Value(common::Dictionary{{"Status", Value(status)}, {"Connection", Value(connection)}});
}

void gather_quorrin_info(const Value& request, common::Dictionary& diagnostics) {
    common::Dictionary section;
    auto failed = [&](const char* why) {
        relayLogError("gather_quorrin_info", why);
        section = common::Dictionary{{"Status", Value("QuorrinFailed")}};
    };
    const Value* keys = request.find("QuorrinKeys");
    if (!keys) {
        failed("Did not find any keys to lookup");
    } else if (!keys->array()) {
        failed("Keys passed in are not an array");
    } else {
        std::vector<std::string> questions;
        bool strings = true;
        for (const auto& key : *keys->array()) {
            if (!key.string()) strings = false;
            else questions.push_back(*key.string());
        }
        if (!strings) {
            failed("Keys passed in are not all strings");
        } else if (questions.empty()) {
            section["Status"] = Value("Success");
        } else if (auto answers = sharedDevice().properties(questions); !answers) {
            failed("Quorrin didn't return anything");
        } else {
            section = std::move(*answers);
            section["Status"] = Value("Success");
        }
    }
    diagnostics["Quorrin"] = Value(std::move(section));
}

void gather_rudiv_info(const Value& request, common::Dictionary& diagnostics) {
    if (!request.isDictionary()) {
        relayLogError("gather_rudiv_info", "Request message is not valid.");
        return;
    }
    auto services = matching(ServiceMatch{});
    if (!services) {
        relayLogError("gather_rudiv_info", "Can't get root entry.");
        return;
    }
    std::optional<Value> section;
    auto fits = [](const std::string* text) { return text && text->size() <= 127; };
    if (const std::string* plane = request.stringAt("CurrentPlane"); fits(plane)) {
        section = RegistryTree(*services).entry("/");
    } else {
        const std::string* name = request.stringAt("EntryName");
        const std::string* serviceClass = request.stringAt("EntryClass");
        const char* key = fits(name) ? "Name" : fits(serviceClass) ? "Class" : nullptr;
        const std::string* wanted = fits(name) ? name : serviceClass;
        if (key) {
            for (const auto& service : *services) {
                const Value* field = service.find(key);
                if (field && field->string() && *field->string() == *wanted) {
                    if (const common::Dictionary* properties = propertiesOf(service)) section = Value(*properties);
                    break;
                }
            }
            if (!section) relayLogError("copy_prop_matches_name", "Could not get service.");
        }
    }
    if (!section) {
        relayLogError("gather_rudiv_info", "Can't create rudiv dict.");
        return;
    }
    diagnostics["IORegistry"] = std::move(*section);
}

}  // namespace relvane
