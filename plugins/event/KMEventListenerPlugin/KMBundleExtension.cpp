#include "KMBundleExtension.h"

namespace kmevents {

using platform::appregistry::ApplicationProxy;

bool isBeta(const ApplicationProxy& proxy) { return proxy.entitlements.find("beta-reports-active") != nullptr; }

bool is3rdParty(const ApplicationProxy& proxy) {
    const auto& type = proxy.applicationType;
    if (!type || *type == platform::appregistry::kSystemApplicationType || *type == platform::appregistry::kInternalApplicationType)
        return false;
    return *type != "Hidden";
}

std::string versionedKey(const ApplicationProxy& proxy) {
    return proxy.bundleIdentifier + ":" + proxy.bundleVersion.value_or("(null)") + ":" + proxy.shortVersionString.value_or("(null)");
}

}  // namespace kmevents
