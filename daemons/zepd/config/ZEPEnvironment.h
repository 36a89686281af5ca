#pragma once
// The push environments (production, development, the test installation and, on internal
// builds, a demonstration host): where each one's configuration comes from, its ports and
// checks, and the message-size limits its server last reported, which persist across restarts.
// Made once per process by ZEPEnvironmentTable and shared, never copied. Lives on the daemon's
// main queue.
//
// Overrides that turn certificate checks and load balancing off (a debug host) and the
// demonstration environment are honoured only on internal builds and only when they come from
// the root-owned system preferences, so no user-writable file can point the daemon elsewhere.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace zepd {

inline constexpr std::string_view ZEPEnvironmentProduction = "production";
inline constexpr std::string_view ZEPEnvironmentDevelopment = "development";
inline constexpr std::string_view ZEPEnvironmentQA2 = "qa2";
inline constexpr std::string_view ZEPEnvironmentDemo = "demo";

// One preference domain. The daemon's domain holds the persisted sizes; the root-owned system
// preferences hold the internal-build overrides.
class PreferenceSource {
public:
    virtual ~PreferenceSource() = default;
    virtual std::optional<common::Value> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, std::optional<common::Value> value) = 0;
    virtual void synchronize() = 0;
};

// Deployment values of the push service, settings of this implementation.
struct EnvironmentEndpoints {
    std::string productionConfigurationURL;
    std::string developmentConfigurationURL;
    std::string qa2ConfigurationURL;
    std::string productionDomain;
    std::string sandboxDomain;
    std::string qa2Domain;
};

// The push service's deployment, as this implementation sets it.
const EnvironmentEndpoints& ZEPDeploymentEndpoints();

class ZEPEnvironmentTable;

class ZEPEnvironment {
public:
    const std::string& name() const { return name_; }
    const std::optional<std::string>& configurationURL() const { return configurationURL_; }
    const std::string& domain() const { return domain_; }
    const std::string& hostname() const { return hostname_; }
    std::uint32_t port() const { return port_; }
    std::uint32_t alternatePort() const { return alternatePort_; }
    bool isCertificateValidated() const { return certificateValidated_; }
    bool isLoadBalanced() const { return loadBalanced_; }
    bool debugHostname() const { return debugHostname_; }
    std::uint32_t messageSize() const { return messageSize_; }
    std::uint32_t largeMessageSize() const { return largeMessageSize_; }
    // Store the size the server reported; a change saves the sizes of every environment.
    void setMessageSize(std::uint32_t size);
    void setLargeMessageSize(std::uint32_t size);
    // 0 production, 1 development, 2 demonstration, 3 any other.
    unsigned priority() const;

private:
    friend class ZEPEnvironmentTable;
    explicit ZEPEnvironment(ZEPEnvironmentTable& table) : table_(table) {}

    ZEPEnvironmentTable& table_;  // owns this environment
    std::string name_;
    std::optional<std::string> configurationURL_;
    std::string domain_;
    std::string hostname_;
    std::uint32_t port_ = 5223;
    std::uint32_t alternatePort_ = 0;
    bool certificateValidated_ = true;
    bool loadBalanced_ = true;
    bool debugHostname_ = false;
    std::uint32_t messageSize_ = 0;
    std::uint32_t largeMessageSize_ = 0;
};

class ZEPEnvironmentTable {
public:
    // `preferences` is the daemon's domain (kept, not owned); `systemPreferences` the root-owned
    // one, read once here; `isInternalBuild` the device's answer.
    ZEPEnvironmentTable(PreferenceSource& preferences, const PreferenceSource& systemPreferences,
                        const std::function<bool()>& isInternalBuild, const EnvironmentEndpoints& endpoints);

    ZEPEnvironment* environmentForName(std::string_view name) const;
    const std::vector<std::unique_ptr<ZEPEnvironment>>& environments() const { return environments_; }

private:
    friend class ZEPEnvironment;
    ZEPEnvironment& add(std::string_view name);
    void loadSizes();
    void saveSizes();

    PreferenceSource& preferences_;
    std::vector<std::unique_ptr<ZEPEnvironment>> environments_;
};

}  // namespace zepd
