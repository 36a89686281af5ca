#include "platform/profiles/DependencyReader.h"

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"

namespace platform::profiles {

namespace {

common::Dictionary loadStore(const std::string& devicePath) {
    auto store = common::plist::readFile(common::fs::hostPath(devicePath));
    return store && store->dictionary() ? *store->dictionary() : common::Dictionary{};
}

}  // namespace

DependencyReader::DependencyReader()
    : memberQueue_(platform::Queue::serial("TGDependencyReader member queue")),
      memberQueueSystemDomains_(loadStore(systemStoragePath())),
      memberQueueUserDomains_(loadStore(userStoragePath())) {}

const common::Array* DependencyReader::memberQueueDependentsOfParent(const common::Dictionary& store, std::string_view parent,
                                                                    std::string_view domain) {
    const auto parents = store.find(std::string(domain));
    if (parents == store.end()) return nullptr;
    const common::Value* list = parents->second.find(parent);
    return list ? list->array() : nullptr;
}

std::optional<std::vector<std::string>> DependencyReader::dependentsOfParent(std::string_view parent, std::string_view domain, bool system) const {
    std::optional<std::vector<std::string>> dependents;
    memberQueue_.sync([&] {
        const common::Array* list = memberQueueDependentsOfParent(system ? memberQueueSystemDomains_ : memberQueueUserDomains_, parent, domain);
        if (!list) return;
        dependents.emplace();
        for (const common::Value& dependent : *list)
            if (const std::string* s = dependent.string()) dependents->push_back(*s);
    });
    return dependents;
}

std::vector<std::string> DependencyReader::parentsInDomain(std::string_view domain, bool system) const {
    std::vector<std::string> parents;
    memberQueue_.sync([&] {
        const common::Dictionary& store = system ? memberQueueSystemDomains_ : memberQueueUserDomains_;
        auto it = store.find(std::string(domain));
        if (it == store.end() || !it->second.dictionary()) return;
        for (const auto& [parent, dependents] : *it->second.dictionary()) parents.push_back(parent);
    });
    return parents;
}

}  // namespace platform::profiles
