#include "daemons/zepd/config/ZEPEnvironment.h"

#include "common/log/Log.h"

namespace zepd {

const EnvironmentEndpoints& ZEPDeploymentEndpoints() {
    static const EnvironmentEndpoints endpoints{
        "http://init.zep.tamsor.com/bag",        "http://init-sandbox.zep.tamsor.com/bag",
        "http://init-qa2.zep.tamsor.com:80/bag", "courier.zep.tamsor.com",
        "courier.sandbox.zep.tamsor.com",        "courier.qa2.zep.tamsor.com",
    };
    return endpoints;
}

namespace {

const common::Log kZEPEnvironmentLog{"com.tamsor.zepd", "environment"};
constexpr std::string_view kEnvironmentsKey = "ZEPEnvironments";
constexpr std::string_view kMessageSizeKey = "ZEPMessageSize";
constexpr std::string_view kLargeMessageSizeKey = "ZEPLargeMessageSize";
constexpr std::string_view kDemoEnvironmentKey = "ZEPDemoEnvironment";
constexpr std::uint32_t kPort = 5223;
constexpr std::uint32_t kAlternatePort = 443;

}  // namespace

void ZEPEnvironment::setMessageSize(std::uint32_t size) {
    if (size == messageSize_) return;
    messageSize_ = size;
    table_.saveSizes();
}

void ZEPEnvironment::setLargeMessageSize(std::uint32_t size) {
    if (size == largeMessageSize_) return;
    largeMessageSize_ = size;
    table_.saveSizes();
}

unsigned ZEPEnvironment::priority() const {
    if (name_ == ZEPEnvironmentProduction) return 0;
    if (name_ == ZEPEnvironmentDevelopment) return 1;
    if (name_ == ZEPEnvironmentDemo) return 2;
    return 3;
}

ZEPEnvironment& ZEPEnvironmentTable::add(std::string_view name) {
    environments_.push_back(std::unique_ptr<ZEPEnvironment>(new ZEPEnvironment(*this)));
    environments_.back()->name_ = std::string(name);
    return *environments_.back();
}

ZEPEnvironmentTable::ZEPEnvironmentTable(PreferenceSource& preferences, const PreferenceSource& systemPreferences,
                                         const std::function<bool()>& isInternalBuild,
                                         const EnvironmentEndpoints& endpoints)
    : preferences_(preferences) {
    const bool internal = isInternalBuild();
    struct Standard {
        std::string_view name;
        const std::string& url;
        const std::string& domain;
        std::string_view hostOverrideKey;
    };
    const Standard standards[] = {
        {ZEPEnvironmentProduction, endpoints.productionConfigurationURL, endpoints.productionDomain, "ZEPDebugProductionHost"},
        {ZEPEnvironmentDevelopment, endpoints.developmentConfigurationURL, endpoints.sandboxDomain, "ZEPDebugSandboxHost"},
        {ZEPEnvironmentQA2, endpoints.qa2ConfigurationURL, endpoints.qa2Domain, "ZEPQA2Environment"},
    };
    for (const Standard& standard : standards) {
        ZEPEnvironment& environment = add(standard.name);
        environment.configurationURL_ = standard.url;
        environment.domain_ = standard.domain;
        environment.port_ = kPort;
        environment.alternatePort_ = kAlternatePort;
        if (!internal) continue;
        auto host = systemPreferences.value(standard.hostOverrideKey);
        if (host && host->string() && !host->string()->empty()) {
            environment.debugHostname_ = true;
            environment.hostname_ = *host->string();
            // "host:port" names the port too (a developer's server).
            if (const auto colon = environment.hostname_.rfind(':'); colon != std::string::npos) {
                const std::string port = environment.hostname_.substr(colon + 1);
                if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
                    std::stoul(port) > 0 && std::stoul(port) < 65536) {
                    environment.port_ = static_cast<std::uint32_t>(std::stoul(port));
                    environment.alternatePort_ = environment.port_;
                    environment.hostname_.resize(colon);
                }
            }
            environment.loadBalanced_ = false;
            environment.certificateValidated_ = false;
        }
    }
    if (internal) {
        auto demo = systemPreferences.value(kDemoEnvironmentKey);
        if (demo && demo->string() && demo->string()->size() > 2) {
            const std::string& value = *demo->string();
            const std::size_t dot = value.find('.');
            ZEPEnvironment& environment = add(ZEPEnvironmentDemo);
            environment.hostname_ = value.substr(0, dot);
            environment.domain_ = dot == std::string::npos ? "" : value.substr(dot + 1);
            environment.port_ = kPort;
            environment.alternatePort_ = 0;
            environment.certificateValidated_ = false;
            environment.loadBalanced_ = false;
        }
    }
    loadSizes();
}

ZEPEnvironment* ZEPEnvironmentTable::environmentForName(std::string_view name) const {
    for (const auto& environment : environments_)
        if (environment->name() == name) return environment.get();
    return nullptr;
}

void ZEPEnvironmentTable::loadSizes() {
    auto stored = preferences_.value(kEnvironmentsKey);
    if (!stored || !stored->dictionary()) return;
    for (const auto& [name, sizes] : *stored->dictionary()) {
        ZEPEnvironment* environment = environmentForName(name);
        if (!environment) {
            kZEPEnvironmentLog.error("Unknown environment name '%{public}s' in preferences", name);
            continue;
        }
        if (!sizes.dictionary()) continue;
        for (const auto& [key, value] : *sizes.dictionary()) {
            std::uint32_t* field = key == kMessageSizeKey        ? &environment->messageSize_
                                   : key == kLargeMessageSizeKey ? &environment->largeMessageSize_
                                                                 : nullptr;
            if (!field) {
                kZEPEnvironmentLog.error("Unknown key '%{public}s' in environment '%{public}s' preferences", key, name);
            } else if (auto number = value.asUInt64(); number && *number <= UINT32_MAX) {
                *field = static_cast<std::uint32_t>(*number);
            } else {
                kZEPEnvironmentLog.error("Invalid value '%{public}@' in environment '%{public}s' preferences", value, name);
            }
        }
    }
}

void ZEPEnvironmentTable::saveSizes() {
    common::Dictionary all;
    for (const auto& environment : environments_) {
        all.emplace(environment->name(),
                    common::Dictionary{{std::string(kMessageSizeKey), common::Value::uint32(environment->messageSize())},
                                       {std::string(kLargeMessageSizeKey),
                                        common::Value::uint32(environment->largeMessageSize())}});
    }
    preferences_.setValue(kEnvironmentsKey, common::Value(std::move(all)));
    preferences_.synchronize();
}

}  // namespace zepd
