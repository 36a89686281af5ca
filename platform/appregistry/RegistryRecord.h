#pragma once
// The registry's record of installed apps, shared by every process of the device root (the
// stand-in runs inside its clients): {"Apps": {identifier: proxy}, "NextSequence": n (one past the latest change),
// "Progress": {identifier: {phase: progress}}, "DatabaseUUID": text, "SystemPlaceholders":
// {identifier: proxy}, "DatabaseBuild": the system build the database was last built for at
// boot}. Internal to the registry library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace platform::appregistry::detail {

// Every registered app, in the order of their registrations.
common::Result<ApplicationProxies> readApplications();
// Adds or replaces the apps' records, each with the next sequence number and a new cache GUID
// (set in `proxies`).
common::Result<void> registerApplications(ApplicationProxies& proxies);
// Removes the apps' records and their install progress; the removal is one change of the
// registry's sequence.
common::Result<void> unregisterApplications(const ApplicationProxies& proxies);
// The sequence number of the registry's latest change (0 before any).
common::Result<std::uint32_t> knowledgeSequenceNumber();

// The database's identifier, made when it has none; `renew` makes a new one (a rebuild).
common::Result<common::Uuid> databaseIdentifier(bool renew);
// The system build the database was last built for at boot; none before its first build.
common::Result<std::optional<std::string>> databaseBuild();
common::Result<void> recordDatabaseBuild(const std::string& build);
common::Result<ApplicationProxies> readSystemPlaceholders();
common::Result<void> addSystemPlaceholder(const ApplicationProxy& proxy);

// The saved values of an app's progress in `phase`; none when none was saved.
common::Result<std::optional<common::Dictionary>> readProgress(std::string_view identifier, std::int64_t phase);
// Saves them; false when the app is not registered (nothing is saved then).
common::Result<bool> writeProgress(std::string_view identifier, std::int64_t phase, const common::Dictionary& values);

}  // namespace platform::appregistry::detail
