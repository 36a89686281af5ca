#pragma once
// The dependency stores: which things depend on which, per named domain, in a system and a user
// store. Each store is {domain: {parent: [dependent]}}, a binary property list; a dependent
// stands in a parent's list once for every time the relation was recorded. The reader loads
// both stores at its creation and keeps them on its serial member queue; the daemon's writer
// (its subclass) changes them there and writes them back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::profiles {

inline constexpr const char* kSystemDependencyStoragePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/SystemDependencies.plist";
inline constexpr const char* kUserDependencyStoragePath = "/private/var/mobile/Library/ConfigurationProfiles/UserDependencies.plist";

inline constexpr std::string_view kDependencyChangedNotification = "com.tamsor.tavrin.dependencychanged";

// Domains; most come in pairs of a relation and its reverse.
inline constexpr std::string_view kDMManagedProfileToManagingProfileKey = "ManagedProfileToManagingProfile";
inline constexpr std::string_view kDMManagingProfileToManagedProfileKey = "ManagingProfileToManagedProfile";
inline constexpr std::string_view kDMCertificateToPayloadUUIDDependencyKey = "CertificateToPayloadUUID";
inline constexpr std::string_view kDMPayloadUUIDToCertificateDependencyKey = "PayloadUUIDToCertificate";
inline constexpr std::string_view kDMCertificateToHostIdentifierDependencyKey = "CertificateToHostIdentifier";
inline constexpr std::string_view kDMHostIdentifierToCertificateDependencyKey = "HostIdentifierToCertificate";
inline constexpr std::string_view kDMFontURLToProfileIdentifierKey = "FontURLToProfileIdentifier";
inline constexpr std::string_view kDMProfileIdentifierToFontURLKey = "ProfileIdentifierToFontURL";

class DependencyReader {
public:
    virtual ~DependencyReader() = default;
    DependencyReader(const DependencyReader&) = delete;
    DependencyReader& operator=(const DependencyReader&) = delete;

    static std::string systemStoragePath() { return kSystemDependencyStoragePath; }
    static std::string userStoragePath() { return kUserDependencyStoragePath; }

    // The parent's dependents in the domain, in the order they were added; none when the
    // domain has no such parent. From any queue but the member queue.
    std::optional<std::vector<std::string>> dependentsOfParent(std::string_view parent, std::string_view domain, bool system) const;
    // The parents the domain has in a store, in the store's order. From any queue but the member queue.
    std::vector<std::string> parentsInDomain(std::string_view domain, bool system) const;

protected:
    DependencyReader();

    // The parent's list in a store; null when the domain or the parent is missing. Member queue only.
    static const common::Array* memberQueueDependentsOfParent(const common::Dictionary& store, std::string_view parent, std::string_view domain);

    platform::Queue memberQueue_;
    common::Dictionary memberQueueSystemDomains_;
    common::Dictionary memberQueueUserDomains_;
};

}  // namespace platform::profiles
