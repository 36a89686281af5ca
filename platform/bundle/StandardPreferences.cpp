#include "platform/bundle/StandardPreferences.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/bundle/Bundle.h"

namespace platform::bundle {

namespace {
std::mutex gStandardDomainMutex;
std::optional<std::string> gStandardDomain;
}  // namespace

void setStandardPreferencesDomain(std::string domain) {
    std::lock_guard lock(gStandardDomainMutex);
    gStandardDomain = std::move(domain);
}

std::string standardPreferencesDomain() {
    {
        std::lock_guard lock(gStandardDomainMutex);
        if (gStandardDomain) return *gStandardDomain;
    }
    if (const Bundle* mainBundle = Bundle::main())
        if (const std::string* identifier = mainBundle->identifier()) return *identifier;
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

common::Result<common::prefs::Preferences> standardPreferences() {
    return common::prefs::Preferences::forDomain(standardPreferencesDomain(), common::prefs::User::Mobile);
}

}  // namespace platform::bundle
