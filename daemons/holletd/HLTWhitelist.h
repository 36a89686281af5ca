#pragma once
// Four fixed tables: the well-known system containers and system group containers (whose
// directories carry their identifier instead of a generated name), the containers any client
// may look up, and the clients that may look up containers of other identifiers (every one, or
// some classes, or some identifiers of a class). Built once; read-only after, from any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace hollet {

class HLTWhitelist {
public:
    // A client's grant: every container (nullopt), or per class every identifier (an empty
    // optional) or the ones listed.
    using ClassGrants = std::map<std::uint64_t, std::optional<std::set<std::string>>>;

    static HLTWhitelist& sharedWhitelist();
    HLTWhitelist(std::map<std::string, std::string> systemContainers, std::map<std::string, std::string> systemGroupContainers,
                 std::map<std::uint64_t, std::vector<std::string>> lookupByContainer,
                 std::map<std::string, std::optional<ClassGrants>> lookupByClient);

    std::optional<std::string> wellknownSystemContainerForId(const std::string& identifier) const;
    bool systemContainerIdIsWellknown(const std::string& identifier) const;
    std::vector<std::string> wellknownSystemContainers() const;
    std::optional<std::string> wellknownSystemGroupContainerForId(const std::string& identifier) const;
    bool systemGroupContainerIdIsWellknown(const std::string& identifier) const;
    std::vector<std::string> wellknownSystemGroupContainers() const;
    // Class 12 and 13 only; every other class is never well known.
    bool containerIdIsWellknown(const std::string& identifier, std::uint64_t containerClass) const;
    std::optional<std::string> wellknownContainerForId(const std::string& identifier, std::uint64_t containerClass) const;

    bool isLookupWhitelistedFromCodeSignIdentifier(const std::optional<std::string>& client, std::uint64_t containerClass,
                                                   const std::string& identifier) const;

private:
    std::map<std::string, std::string> systemWhitelist_, systemGroupWhitelist_;
    std::array<std::optional<std::set<std::string>>, 14> lookupByContainer_;
    std::map<std::string, std::optional<ClassGrants>> lookupByClient_;
};

}  // namespace hollet
