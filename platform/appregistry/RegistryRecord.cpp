#include "platform/appregistry/RegistryRecord.h"

#include <algorithm>

#include "platform/sharedstate/SharedStateFile.h"

namespace platform::appregistry::detail {

namespace {

const sharedstate::SharedStateFile& record() {
    static const sharedstate::SharedStateFile file("appregistry", "registry.plist");
    return file;
}

common::Dictionary& table(common::Dictionary& state, const char* key) {
    common::Value& value = state[key];
    if (!value.isDictionary()) value = common::Dictionary{};
    return *value.dictionary();
}

}  // namespace

common::Result<ApplicationProxies> readApplications() {
    TRY_ASSIGN(common::Dictionary state, record().read());
    ApplicationProxies apps;
    for (const auto& [identifier, value] : table(state, "Apps"))
        if (auto proxy = ApplicationProxy::fromValue(value)) apps.push_back(std::move(*proxy));
    std::stable_sort(apps.begin(), apps.end(),
                     [](const ApplicationProxy& a, const ApplicationProxy& b) { return a.sequenceNumber < b.sequenceNumber; });
    return apps;
}

common::Result<void> registerApplications(ApplicationProxies& proxies) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        std::uint64_t next = common::Value(state["NextSequence"]).asUInt64().value_or(1);
        common::Dictionary& apps = table(state, "Apps");
        for (ApplicationProxy& proxy : proxies) {
            proxy.sequenceNumber = static_cast<std::uint32_t>(next++);
            proxy.cacheGUID = common::Uuid::random();
            apps[proxy.bundleIdentifier] = proxy.toValue();
        }
        state["NextSequence"] = common::Value::uint64(next);
        return {};
    });
}

common::Result<void> unregisterApplications(const ApplicationProxies& proxies) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Dictionary& apps = table(state, "Apps");
        common::Dictionary& progress = table(state, "Progress");
        for (const ApplicationProxy& proxy : proxies) {
            apps.erase(proxy.bundleIdentifier);
            progress.erase(proxy.bundleIdentifier);
        }
        state["NextSequence"] = common::Value::uint64(common::Value(state["NextSequence"]).asUInt64().value_or(1) + 1);
        return {};
    });
}

common::Result<std::uint32_t> knowledgeSequenceNumber() {
    TRY_ASSIGN(common::Dictionary state, record().read());
    return static_cast<std::uint32_t>(common::Value(state["NextSequence"]).asUInt64().value_or(1) - 1);
}

common::Result<common::Uuid> databaseIdentifier(bool renew) {
    if (!renew) {
        TRY_ASSIGN(common::Dictionary state, record().read());
        if (const std::string* found = common::Value(std::move(state)).stringAt("DatabaseUUID"))
            if (auto uuid = common::Uuid::parse(*found)) return *uuid;
    }
    common::Uuid identifier;
    TRY(record().update([&](common::Dictionary& state) -> common::Result<void> {
        const common::Value& current = state["DatabaseUUID"];
        auto existing = current.string() ? common::Uuid::parse(*current.string()) : std::nullopt;
        identifier = existing && !renew ? *existing : common::Uuid::random();
        state["DatabaseUUID"] = identifier.string();
        return {};
    }));
    return identifier;
}

common::Result<std::optional<std::string>> databaseBuild() {
    TRY_ASSIGN(common::Dictionary state, record().read());
    const common::Value& build = state["DatabaseBuild"];
    return build.string() ? std::optional<std::string>(*build.string()) : std::nullopt;
}

common::Result<void> recordDatabaseBuild(const std::string& build) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        state["DatabaseBuild"] = build;
        return {};
    });
}

common::Result<ApplicationProxies> readSystemPlaceholders() {
    TRY_ASSIGN(common::Dictionary state, record().read());
    ApplicationProxies placeholders;
    for (const auto& [identifier, value] : table(state, "SystemPlaceholders"))
        if (auto proxy = ApplicationProxy::fromValue(value)) placeholders.push_back(std::move(*proxy));
    return placeholders;
}

common::Result<void> addSystemPlaceholder(const ApplicationProxy& proxy) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        table(state, "SystemPlaceholders")[proxy.bundleIdentifier] = proxy.toValue();
        return {};
    });
}

common::Result<std::optional<common::Dictionary>> readProgress(std::string_view identifier, std::int64_t phase) {
    TRY_ASSIGN(common::Dictionary state, record().read());
    const common::Value progress(std::move(table(state, "Progress")));
    const common::Value* app = progress.find(identifier);
    const common::Value* saved = app ? app->find(std::to_string(phase)) : nullptr;
    if (!saved || !saved->isDictionary()) return std::optional<common::Dictionary>();
    return std::optional<common::Dictionary>(*saved->dictionary());
}

common::Result<bool> writeProgress(std::string_view identifier, std::int64_t phase, const common::Dictionary& values) {
    bool registered = false;
    TRY(record().update([&](common::Dictionary& state) -> common::Result<void> {
        registered = table(state, "Apps").count(std::string(identifier)) > 0;
        if (!registered) return {};
        common::Value& app = table(state, "Progress")[std::string(identifier)];
        if (!app.isDictionary()) app = common::Dictionary{};
        app.set(std::to_string(phase), values);
        return {};
    }));
    return registered;
}

}  // namespace platform::appregistry::detail
