#include "common/fs/DeviceRoot.h"
#include "platform/appregistry/ApplicationProxy.h"
#include "platform/bundle/Bundle.h"

namespace platform::appregistry {

const common::Value* InfoDictionary::objectForKey(std::string_view key) const {
    auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

bool InfoDictionary::boolForKey(std::string_view key) const {
    const common::Value* value = objectForKey(key);
    if (!value) return false;
    if (auto flag = value->asBool()) return *flag;
    if (auto number = value->asDouble()) return *number != 0;
    return false;
}

std::optional<std::vector<std::string>> InfoDictionary::stringArrayForKey(std::string_view key) const {
    const common::Value* value = objectForKey(key);
    if (!value || !value->array()) return std::nullopt;
    std::vector<std::string> out;
    for (const common::Value& item : *value->array())
        if (const std::string* text = item.string()) out.push_back(*text);
    return out;
}

InfoDictionary ApplicationProxy::objectsForInfoDictionaryKeys(const std::set<std::string>& keys) const {
    if (!bundleURL) return {};
    auto bundle = bundle::Bundle::open(common::fs::hostPath(*bundleURL));
    if (!bundle) return {};
    return InfoDictionary(bundle->filteredInfo(keys));
}

}  // namespace platform::appregistry
