#include "daemons/kestord/KXInstallerOperations.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>

#include "common/core/Exception.h"
#include "daemons/kestord/KXAppRegistryDatabaseGatherer.h"
#include "daemons/kestord/KXDeveloperDiskImageTracker.h"
#include "daemons/kestord/KXDiskUsageGatherer.h"
#include "daemons/kestord/KXFilesystemScanner.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "daemons/kestord/KXInstaller.h"
#include "daemons/kestord/KXSafeHarborManager.h"
#include "daemons/kestord/KXSystemAppState.h"
#include "daemons/kestord/KXUninstalledAppList.h"
#include "daemons/kestord/KXWristelAppSnapshot.h"
#include "daemons/kestord/KXUninstaller.h"
#include "libs/kestorinstall/KXCapabilitiesManager.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "libs/kestorinstall/KXUtilities.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/procinfo/TestPoint.h"

namespace kestor {

namespace {

namespace pi = platform::install;
using common::Array;
using common::Error;
using common::Value;

// What an operation answers: its result, its error, or both.
struct Outcome {
    std::optional<Value> result;
    std::optional<Error> error;
};
Outcome failed(Error error) { return {std::nullopt, std::move(error)}; }

using Body = std::function<Outcome(KXClientConnection& client, const Array& arguments)>;

const Value* argument(const Array& arguments, std::size_t i) {
    return i < arguments.size() && !arguments[i].isNull() ? &arguments[i] : nullptr;
}

// Code 25 with `legacy` as short code ("" for none).
Error badArgument(const char* function, int line, const char* legacy, const char* message) {
    const common::Dictionary info = KXLegacyUserInfo(legacy);
    return KXCreateError<true>(function, line, kKXInstallerErrorDomain, 25, nullptr, *legacy ? &info : nullptr, "%s", message);
}
#define KX_BAD_ARGUMENT(legacy, message) badArgument(__func__, __LINE__, (legacy), (message))

bool isOptionsArgument(const Value* options) { return !options || options->dictionary(); }
bool isString(const Value* value) { return value && value->string(); }
// A URL travels as a string: an absolute device path or a "file://" URL of one.
bool isURL(const Value* value) {
    return value && value->string() && (value->string()->starts_with('/') || value->string()->starts_with("file:///"));
}
bool isContainerType(const Value* value) {
    const auto type = value ? value->asInt64() : std::nullopt;
    return type && *type >= 1 && *type <= 13;
}
bool isIdentifierList(const Value* value) { return value && value->array() && KXArrayContainsOnlyClass(*value, KXClass::String); }

std::optional<Error> checkOptions(const Value* options, const char* legacy, const char* message) {
    if (isOptionsArgument(options)) return std::nullopt;
    return KX_BAD_ARGUMENT(legacy, message);
}
constexpr const char* kOptionsProvided = "Options provided was not a dictionary";
constexpr const char* kOptionsParameter = "Options parameter was not a dictionary";
constexpr const char* kIdentifiers = "Identifers provided was not an array of strings";
constexpr const char* kIdentifierParameter = "Identifier parameter was not a string";
constexpr const char* kContainerType = "Container type parameter did not correspond to a defined container content class.";

// ---- bodies (after the entitlement check) ----

// The install's argument checks; none when the worker may start.
std::optional<Error> checkInstall(KXClientConnection& client, const Array& a) {
    const Value* url = argument(a, 0);
    const Value* options = argument(a, 1);
    if (auto e = checkOptions(options, "APIInternalError", kOptionsProvided)) return e;
    if (options) {
        for (std::string_view key : {"VerifyForMigrator", "SkipBlacklist"}) {
            if (!options->find(key)) continue;
            if (auto refused = _ValidateEntitlement(client, "InstallForPivrantor")) return refused;
        }
        const Value* packageType = options->find("PackageType");
        if (packageType && packageType->string() && *packageType->string() == "CarrierBundle")
            return KX_BAD_ARGUMENT("", "Installation of carrier bundles is now handled directly through Pelmora.");
    }
    if (!isURL(url)) return KX_BAD_ARGUMENT("MissingPackagePath", "URL provided to install was not a URL or was nil");
    return std::nullopt;
}

std::string devicePathOfURL(const std::string& url) { return url.starts_with("file://") ? url.substr(7) : url; }

// The install worker, on a global queue: the installer's receipt or its error.
Outcome _doInstallationForURL(const std::shared_ptr<KXClientConnection>& client, const std::string& url, common::Dictionary options) {
    const Value* packageType = options.find("PackageType") != options.end() ? &options.find("PackageType")->second : nullptr;
    const Value* installType = options.find("LSInstallType") != options.end() ? &options.find("LSInstallType")->second : nullptr;
    KX_LOG(kKXLogNotice, "Install of \"%@\" type %@ (LSInstallType = %@) requested by %@", url,
           packageType && packageType->string() ? *packageType->string() : std::string("Customer"),
           installType && installType->asInt64() ? *installType : Value(), client->clientName());
    KXInstaller installer(url, KXOptionsForHelper(*client, std::move(options)), client);
    if (auto installed = installer.performInstallationWithError(); !installed) return failed(installed.error());
    KX_LOG(kKXLogDebug, "Returning dictionary %@", Value(installer.receipt()));
    return {Value(installer.receipt()), std::nullopt};
}

platform::Semaphore& installSlots() {
    static platform::Semaphore slots(std::max(1, KXGlobalConfiguration::sharedInstance().nSimultaneousInstallations()));
    return slots;
}

platform::QualityOfService installQualityOfService(const Value* options) {
    const std::uint32_t override = KXGlobalConfiguration::sharedInstance().installQOSOverride();
    if (override != 0) {
        KX_LOG(kKXLogNotice, "QOS of installation overridden, running at QOS 0x%02x", override);
        switch (override) {
        case 0x21: return platform::QualityOfService::UserInteractive;
        case 0x19: return platform::QualityOfService::UserInitiated;
        case 0x15: return platform::QualityOfService::Default;
        case 0x11: return platform::QualityOfService::Utility;
        default: return platform::QualityOfService::Background;
        }
    }
    const Value* initiated = options ? options->find("IsUserInitiated") : nullptr;
    if (KXBooleanValue(initiated, false)) {
        KX_LOG(kKXLogNotice, "Running installation as QOS_CLASS_USER_INITIATED");
        return platform::QualityOfService::UserInitiated;
    }
    return platform::QualityOfService::Utility;
}

Outcome uninstall(KXClientConnection& client, const Array& a) {
    const Value* identifiers = argument(a, 0);
    if (!isIdentifierList(identifiers)) return failed(KX_BAD_ARGUMENT("MissingApplicationIdentifier", kIdentifiers));
    const Value* options = argument(a, 1);
    if (auto e = checkOptions(options, "APIInternalError", kOptionsProvided)) return failed(*e);
    const common::Array& list = *identifiers->array();
    const Value shownOptions = options ? *options : Value();
    if (list.size() == 1)
        KX_LOG(kKXLogNotice, "Uninstall requested by %@ for identifier %@ with options: %{private}@", client.clientName(), list[0], shownOptions);
    else
        KX_LOG(kKXLogNotice, "Uninstall requested by %@ for identifiers %@ with options: %{private}@", client.clientName(), *identifiers, shownOptions);
    std::vector<std::string> ids;
    for (const Value& id : list) ids.push_back(*id.string());
    KXUninstaller uninstaller(std::move(ids), options ? *options->dictionary() : common::Dictionary{}, client.shared_from_this());
    if (auto done = uninstaller.performUninstallationWithError(); !done) return failed(done.error());
    KX_LOG(kKXLogDebug, "Returning dictionary %@", Value(uninstaller.receipt()));
    return {Value(uninstaller.receipt()), std::nullopt};
}

std::vector<std::string> stringsOf(const Value& list) {
    std::vector<std::string> out;
    for (const Value& v : *list.array()) out.push_back(*v.string());
    return out;
}

// The lookups' own failure, built without the error builder.
Outcome lookupFailed() {
    KX_LOG(kKXLogError, "Lookup failed");
    return failed(Error(std::string(kKXInstallerErrorDomain), 1, KXLegacyUserInfo("LookupFailed")));
}

Outcome lookupUninstalled(KXClientConnection& client, const Array& a) {
    const Value* options = argument(a, 0);
    if (auto e = checkOptions(options, "", kOptionsProvided)) return failed(*e);
    KX_LOG(kKXLogNotice, "Lookup uninstalled requested by %@ with options %@", client.clientName(), options ? *options : Value());
    return {Value(KXUninstalledAppList::sharedList().uninstalledDictionary()), std::nullopt};
}

// Options are checked first here.
Outcome clearUninstalled(KXClientConnection& client, const Array& a) {
    const Value* options = argument(a, 1);
    if (auto e = checkOptions(options, "", kOptionsProvided)) return failed(*e);
    const Value* identifiers = argument(a, 0);
    if (!isIdentifierList(identifiers)) return failed(KX_BAD_ARGUMENT("", kIdentifiers));
    KX_LOG(kKXLogNotice, "Clear uninstalled identifiers requested by %@ with options %@ : %@", client.clientName(),
           options ? *options : Value(), *identifiers);
    KXUninstalledAppList::sharedList().removeIdentifiers(stringsOf(*identifiers));
    return {};
}

Outcome lookupSystemAppState(KXClientConnection& client, const Array& a) {
    const Value* options = argument(a, 0);
    if (auto e = checkOptions(options, "", kOptionsProvided)) return failed(*e);
    KX_LOG(kKXLogNotice, "Lookup system app state requested by %@ with options %@", client.clientName(), options ? *options : Value());
    const bool restore = KXBooleanValue(options ? options->find("RestoreBackupAppState") : nullptr, false);
    auto states = KXSystemAppState::sharedList().systemAppStateDictionaryRestoringBackedUpState(restore);
    if (!states) return lookupFailed();
    return {Value(std::move(*states)), std::nullopt};
}

Outcome updateSystemAppState(KXClientConnection& client, const Array& a) {
    if (!isString(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", "bundleID parameter was not a string"));
    // Taken as unsigned: negative states are out of range too. No number is no state: read as 0
    // it would remove the identifier.
    const Value* state = argument(a, 1);
    if (!state || !state->asInt64()) return failed(KX_BAD_ARGUMENT("", "appState parameter was not a number"));
    const std::uint64_t value = static_cast<std::uint64_t>(*state->asInt64());
    if (value >= 6)
        return failed(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 25, nullptr, nullptr, "Unknown value for appState key : %lu",
                                      static_cast<unsigned long>(value)));
    const std::string& identifier = *argument(a, 0)->string();
    KX_LOG(kKXLogNotice, "Update system app state for %@ to %lu (requested by %@)", identifier, static_cast<unsigned long>(value),
           client.clientName());
    if (value == 0) KXSystemAppState::sharedList().removeIdentifiers({identifier});
    else KXSystemAppState::sharedList().addIdentifier(identifier, static_cast<std::int32_t>(value));
    return {};
}

// Only a mount path whose "Applications" is a disk-image applications directory now is
// scanned: a client cannot have kestord read (and make containers for) bundles anywhere else.
Outcome fetchDeveloperApps(KXClientConnection&, const Array& a) {
    if (!isString(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", "mountPath parameter was not a string"));
    const std::string& mountPath = *argument(a, 0)->string();
    const std::string directory = mountPath + (mountPath.ends_with('/') ? "" : "/") + "Applications";
    const auto directories = KXGlobalConfiguration::sharedInstance().diskImageApplicationsDirectories();
    if (std::find(directories.begin(), directories.end(), directory) == directories.end())
        return failed(KX_BAD_ARGUMENT("", "mountPath parameter does not name a mounted disk image"));
    auto apps = KXDeveloperDiskImageTracker::sharedTracker().scanDirectory(directory);
    if (!apps) {
        const common::Dictionary info = KXLegacyUserInfo("APIInternalError");
        return failed(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, &info, "Failed to get result dictionary"));
    }
    return {Value(std::move(*apps)), std::nullopt};
}

// "UserRequestedAppDBRebuild": the container manager's code-signing cache goes first.
void invalidateCodeSigningCacheIfAsked(const Value* options) {
    if (!options || !KXBooleanValue(options->find("UserRequestedAppDBRebuild"), false)) return;
    std::uint64_t error = 1;
    if (!platform::containermanager::container_invalidate_code_signing_cache(&error))
        KX_LOG(kKXLogError, "Error clearing holletd's cache: %llu", static_cast<unsigned long long>(error));
}

std::string lastAppRegistryMapPath() { return KXGlobalConfiguration::sharedInstance().dataDirectory() + "/LastAppRegistryMap.plist"; }

Outcome fetchInstalledApps(KXClientConnection& client, const Array& a) {
    const Value* options = argument(a, 0);
    if (auto e = checkOptions(options, "", kOptionsProvided)) return failed(*e);
    KX_LOG(kKXLogNotice, "Fetch installed apps requested by %@ with options %@", client.clientName(), options ? *options : Value());
    invalidateCodeSigningCacheIfAsked(options);
    KXAppRegistryDatabaseGatherer gatherer;
    if (auto gathered = gatherer.performGatherWithError(); !gathered) return failed(gathered.error());
    auto receipt = gatherer.receipt();
    if (!receipt) {
        const common::Dictionary info = KXLegacyUserInfo("APIInternalError");
        return failed(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, &info, "Failed to get result dictionary"));
    }
    KXDeveloperDiskImageTracker::sharedTracker().recordLastLSDict(receipt);
    (void)KX_writeToURL(*receipt, lastAppRegistryMapPath(), common::plist::Format::Binary);
    return {Value(std::move(*receipt)), std::nullopt};
}

Outcome enumerateInstalledApps(KXClientConnection& client, const Array& a) {
    const Value* options = argument(a, 0);
    if (auto e = checkOptions(options, "", kOptionsProvided)) return failed(*e);
    (void)KXFileManager::defaultManager().removeItemAtURL(lastAppRegistryMapPath());
    const Value shown = options ? *options : Value();
    KX_LOG(kKXLogNotice, "Enumerate installed apps requested by %@ with options %@", client.clientName(), shown);
    invalidateCodeSigningCacheIfAsked(options);
    common::Dictionary onDiskImages;
    KXAppRegistryDatabaseGatherer gatherer;
    auto gathered = gatherer.performGatherWithEnumerator([&](const std::optional<common::Dictionary>& app, const std::optional<Error>& error) {
        if (app) {
            const auto onImage = app->find("IsOnMountedDiskImage");
            const auto identifier = app->find("CFBundleIdentifier");
            const auto path = app->find("Path");
            if (onImage != app->end() && onImage->second.asBool().value_or(false) && identifier != app->end() && identifier->second.string() &&
                path != app->end())
                onDiskImages.insert_or_assign(*identifier->second.string(), path->second);
        }
        client.sendEnumeratedAppDictionary(app, error);
    });
    if (gathered) KXDeveloperDiskImageTracker::sharedTracker().recordLastLSDiskImageAppPathMap(onDiskImages);
    KX_LOG(kKXLogNotice, "Enumerate installed apps complete for %@ with options %@", client.clientName(), shown);
    if (!gathered) return failed(gathered.error());
    return {};
}

Outcome fetchDiskUsage(KXClientConnection& client, const Array& a) {
    if (!isIdentifierList(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", kIdentifiers));
    const Value* options = argument(a, 1);
    if (auto e = checkOptions(options, "", kOptionsProvided)) return failed(*e);
    KX_LOG(kKXLogDebug, "Fetch disk usage requested by %@ with options %@ for identifiers %@", client.clientName(), options ? *options : Value(),
           *argument(a, 0));
    auto usage = KXDiskUsageGatherer(*argument(a, 0)->array(), options ? options->dictionary() : nullptr).gatherUsageInfoWithError();
    if (!usage) return failed(usage.error());
    return {Value(std::move(*usage)), std::nullopt};
}

Outcome processRestoredContainer(KXClientConnection& client, const Array& a) {
    if (!isString(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", kIdentifierParameter));
    if (!isContainerType(argument(a, 1))) return failed(KX_BAD_ARGUMENT("", kContainerType));
    const Value* options = argument(a, 2);
    if (auto e = checkOptions(options, "", kOptionsParameter)) return failed(*e);
    const std::string& identifier = *argument(a, 0)->string();
    const std::int64_t type = *argument(a, 1)->asInt64();
    KX_LOG(kKXLogNotice, "Process restored container requested by client %@ for identifier %@ of type %ld with options %@", client.clientName(),
           identifier, static_cast<long>(type), options ? *options : Value());
    if (auto restored = KXContainerRestoration::processRestoredContainer(identifier, type); !restored) {
        KX_LOG(kKXLogError, "Process Restored Container failed: %@", restored.error());
        return failed(restored.error());
    }
    return {};
}

std::int32_t containerTypeOf(const Value* type) { return static_cast<std::int32_t>(*type->asInt64()); }
common::Dictionary optionsOf(const Value* options) { return options ? *options->dictionary() : common::Dictionary{}; }
Outcome replyOf(const common::Result<void>& done) { return done ? Outcome{} : failed(done.error()); }

Outcome registerSafeHarbor(KXClientConnection& client, const Array& a) {
    if (!isString(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", "Path parameter was not a string"));
    if (!isString(argument(a, 1))) return failed(KX_BAD_ARGUMENT("", kIdentifierParameter));
    if (!isContainerType(argument(a, 2))) return failed(KX_BAD_ARGUMENT("", kContainerType));
    const Value* options = argument(a, 3);
    if (auto e = checkOptions(options, "", kOptionsParameter)) return failed(*e);
    const std::string& path = *argument(a, 0)->string();
    const std::string& identifier = *argument(a, 1)->string();
    const std::int32_t type = containerTypeOf(argument(a, 2));
    KX_LOG(kKXLogNotice, "Register safe harbor requested by client %@ for path %@, identifier %@ of type %ld, with options %@",
           client.clientName(), path, identifier, static_cast<long>(type), options ? *options : Value());
    auto registered = KXSafeHarborManager::defaultManager().registerSafeHarborAtURL(devicePathOfURL(path), KXOptionsForHelper(client, optionsOf(options)),
                                                                                    identifier, type);
    if (!registered) KX_LOG(kKXLogError, "Register Safe Harbor failed: %@", registered.error());
    return replyOf(registered);
}

Outcome removeSafeHarbor(KXClientConnection& client, const Array& a) {
    if (!isString(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", kIdentifierParameter));
    if (!isContainerType(argument(a, 1))) return failed(KX_BAD_ARGUMENT("", kContainerType));
    const Value* options = argument(a, 2);
    if (auto e = checkOptions(options, "", kOptionsParameter)) return failed(*e);
    const std::string& identifier = *argument(a, 0)->string();
    const std::int32_t type = containerTypeOf(argument(a, 1));
    KX_LOG(kKXLogNotice, "Remove safe harbor requested by client %@ for identifier %@ of type %ld with options %@", client.clientName(),
           identifier, static_cast<long>(type), options ? *options : Value());
    auto removed = KXSafeHarborManager::defaultManager().removeSafeHarborWithIdentifier(identifier, type, optionsOf(options));
    if (!removed) KX_LOG(kKXLogError, "Remove Safe Harbor failed: %@", removed.error());
    return replyOf(removed);
}

Outcome listSafeHarbors(KXClientConnection& client, const Array& a) {
    const Value* options = argument(a, 1);
    if (auto e = checkOptions(options, "", kOptionsParameter)) return failed(*e);
    if (!isContainerType(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", kContainerType));
    const std::int32_t type = containerTypeOf(argument(a, 0));
    KX_LOG(kKXLogDebug, "List safe harbor requested by client %@ for type %ld with options %@", client.clientName(), static_cast<long>(type),
           options ? *options : Value());
    auto list = KXSafeHarborManager::defaultManager().safeHarborListForType(type);
    if (!list) {
        KX_LOG(kKXLogError, "CopySafeHarbors failed: %@", list.error());
        return failed(list.error());
    }
    return {Value(std::move(*list)), std::nullopt};
}

Outcome updateMelodraMetadata(KXClientConnection& client, const Array& a) {
    if (!isString(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", kIdentifierParameter));
    const Value* options = argument(a, 1);
    if (auto e = checkOptions(options, "", kOptionsParameter)) return failed(*e);
    const Value* data = argument(a, 2);
    if (!data || !data->data()) return failed(KX_BAD_ARGUMENT("", "plistData parameter was not a data object"));
    const std::string& identifier = *argument(a, 0)->string();
    KX_LOG(kKXLogNotice, "Update MelodraMetadata requested by client %@ for identifier %@ with options %@", client.clientName(), identifier,
           options ? *options : Value());
    return replyOf(KXBundleContainer::updateMelodraMetadataForAppWithIdentifier(identifier, *data->data()));
}

// The identifier is checked before anything else: a wrong type must never reach the locks.
std::optional<Error> checkBundleID(const Value* identifier) {
    if (isString(identifier)) return std::nullopt;
    return KX_BAD_ARGUMENT("", "bundleID parameter was not a string");
}

std::uint64_t unsignedArgument(const Value* v) { return static_cast<std::uint64_t>(*v->asInt64()); }

Outcome updatePlaceholderMetadata(KXClientConnection& client, const Array& a) {
    if (auto e = checkBundleID(argument(a, 0))) return failed(*e);
    // The numbers are the record's fields: one that is no number is refused, not read as 0.
    for (const auto& [at, message] : {std::pair{1, "installType parameter was not a number"}, std::pair{2, "failureReason parameter was not a number"},
                                      std::pair{4, "failureSource parameter was not a number"}}) {
        const Value* number = argument(a, at);
        if (!number || !number->asInt64()) return failed(KX_BAD_ARGUMENT("", message));
    }
    const std::string& identifier = *argument(a, 0)->string();
    const std::uint64_t installType = unsignedArgument(argument(a, 1));
    const std::uint64_t reason = unsignedArgument(argument(a, 2));
    const std::optional<Error> underlying = argument(a, 3) ? pi::decodeOptionalError(*argument(a, 3)) : std::nullopt;
    const std::uint64_t source = unsignedArgument(argument(a, 4));
    KX_LOG(kKXLogNotice,
           "Update placeholder metadata requested by client %@ for app %@ installType = %lu failureReason = %lu underlyingError = %@ "
           "failureSource = %lu",
           client.clientName(), identifier, static_cast<unsigned long>(installType), static_cast<unsigned long>(reason),
           underlying ? Value(underlying->toValue()) : Value(), static_cast<unsigned long>(source));
    auto container = KXBundleContainer::appBundleContainerWithIdentifier(identifier, false, nullptr);
    if (!container) return failed(container.error());
    auto metadata = (*container)->bundleMetadataWithError();
    if (!metadata) return failed(metadata.error());
    metadata->placeholderFailureReason = static_cast<std::uint32_t>(reason);
    metadata->placeholderFailureUnderlyingError = underlying;
    metadata->placeholderFailureUnderlyingErrorSource = static_cast<std::uint32_t>(source);
    if (installType != 0) {
        const auto& bundle = (*container)->bundle();
        if (!bundle)
            return failed(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 36, nullptr, nullptr, "Bundle container for %@ at %@ missing bundle executable",
                                          identifier, (*container)->containerURL()));
        if (auto set = bundle->setLSInstallType(installType); !set) return failed(set.error());
        metadata->installType = static_cast<std::uint32_t>(installType);
    }
    (*container)->setBundleMetadata(*metadata);
    return replyOf((*container)->saveBundleMetadataWithError());
}

// The metadata as the reply carries it, with `error` beside it.
Outcome metadataReply(const KXBundleMetadata& metadata, std::optional<Error> error) {
    auto archived = metadata.archivedValue();
    if (!archived) return failed(archived.error());
    return {std::move(*archived), std::move(error)};
}

Outcome getAppMetadata(KXClientConnection& client, const Array& a) {
    if (auto e = checkBundleID(argument(a, 0))) return failed(*e);
    const std::string& identifier = *argument(a, 0)->string();
    KX_LOG(kKXLogNotice, "Get app metadata requested by client %@ for app %@", client.clientName(), identifier);
    const Value locked(identifier);
    lock_identifier_for_reading(locked);
    struct Unlock {
        const Value& id;
        ~Unlock() { unlock_identifier(id); }
    } unlock{locked};
    auto container = KXBundleContainer::appBundleContainerWithIdentifier(identifier, false, nullptr);
    if (!container) return failed(container.error());
    auto metadata = (*container)->bundleMetadataWithError();
    if (!metadata) return failed(metadata.error());
    if (metadata->wristelAppExecutableHash) return metadataReply(*metadata, std::nullopt);

    // Hashing writes the record: the read lock gives way to the write lock, so the app may
    // have changed in between.
    unlock_identifier(locked);
    lock_identifier_for_writing(locked);
    const auto& bundle = (*container)->bundle();
    if (!bundle)
        return metadataReply(*metadata, KX_LOGGED_ERROR(kKXInstallerErrorDomain, 36, nullptr, nullptr,
                                                        "Bundle container for %@ at %@ missing bundle executable", identifier,
                                                        (*container)->containerURL()));
    const std::string bundleIdentifier = bundle->identifier().value_or(identifier);
    auto hash = bundle->wristelAppExecutableHashWithError();
    if (!hash) {
        if (!KXIsInstallerError(hash.error(), 85))
            KX_LOG(kKXLogError, "Failed to calculate hash on wristel app executable for %@. Error: %@", bundleIdentifier, hash.error());
        return metadataReply(*metadata, hash.error());
    }
    metadata->wristelAppExecutableHash = *hash;
    (*container)->setBundleMetadata(*metadata);
    auto saved = (*container)->saveBundleMetadataWithError();
    if (!saved) {
        KX_LOG(kKXLogError, "Failed to save bundle metadata for %@. Error: %@", bundleIdentifier, saved.error());
        return metadataReply(*metadata, saved.error());
    }
    return metadataReply(*metadata, std::nullopt);
}

Outcome snapshot(KXClientConnection& client, const Array& a) {
    if (!isString(argument(a, 0))) return failed(KX_BAD_ARGUMENT("", "bundleID parameter was not a string"));
    if (!isURL(argument(a, 1))) return failed(KX_BAD_ARGUMENT("", "destURL parameter was not a URL"));
    const Value* options = argument(a, 2);
    if (auto e = checkOptions(options, "", kOptionsParameter)) return failed(*e);
    const std::string& identifier = *argument(a, 0)->string();
    const std::string destination = devicePathOfURL(*argument(a, 1)->string());
    KX_LOG(kKXLogNotice, "Snapshot requested for %@ by %@ to %@ with options %@", identifier, client.clientName(), destination,
           options ? *options : Value());
    const Value* maxVersion = options ? options->find("MaxWKVersion") : nullptr;
    const bool onlyV1 = maxVersion && maxVersion->string() && *maxVersion->string() == "1.0";
    const bool placeholderOnly = KXBooleanValue(options ? options->find("CreatePlaceholderOption") : nullptr, false);
    KXWristelAppSnapshot snapshot(identifier, destination, onlyV1, placeholderOnly);
    if (auto made = snapshot.createSnapshotWithError(); !made) return failed(made.error());
    return {Value(snapshot.resultDict()), std::nullopt};
}

Outcome checkCapabilities(KXClientConnection&, const Array& a) {
    const Value* capabilities = argument(a, 0);
    const Value* options = argument(a, 1);
    if (auto e = checkOptions(options, "", kOptionsParameter)) return failed(*e);
    auto report = KXCapabilitiesManager::defaultManager().checkCapabilities(capabilities ? *capabilities : Value(),
                                                                           options ? options->dictionary() : nullptr);
    if (report) return {Value(std::move(*report)), std::nullopt};
    if (KXIsInstallerError(report.error(), 66))
        return {Value(common::Dictionary{{std::string(kKXCapabilitiesMatchKey), Value(false)},
                                         {std::string(kKXMismatchedCapabilitiesKey),
                                          Value(common::Dictionary{{"Bogus Capabilities Key", Value("Double-check Info.plist format")}})}}),
                std::nullopt};
    KX_LOG(kKXLogError, "SPI failed");
    return failed(Error(std::string(kKXInstallerErrorDomain), 1, KXLegacyUserInfo("APIInternalError")));
}

struct Operation {
    std::string_view selector;
    const char* entitlement;  // none: every client may call it
    bool afterCallbacks;      // the reply follows the delegate messages
    Body body;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> table{
        {pi::kInstallURL, "InstallForAppRegistry", true, nullptr},
        {pi::kUninstallIdentifiers, "UninstallForAppRegistry", true, uninstall},
        {pi::kLookupUninstalled, "LookupUninstalled", false, lookupUninstalled},
        {pi::kClearUninstalledIdentifiers, "ClearUninstalled", false, clearUninstalled},
        {pi::kLookupSystemAppState, "LookupSystemAppState", false, lookupSystemAppState},
        {pi::kUpdateSystemAppState, "UpdateSystemAppState", false, updateSystemAppState},
        {pi::kFetchInstalledDeveloperApps, "CopyInstalledDeveloperAppsForAppRegistry", false, fetchDeveloperApps},
        {pi::kFetchInstalledApps, "CopyInstalledAppsForAppRegistry", false, fetchInstalledApps},
        {pi::kEnumerateInstalledApps, "EnumerateInstalledAppsForAppRegistry", true, enumerateInstalledApps},
        {pi::kFetchDiskUsage, "CopyDiskUsageForAppRegistry", false, fetchDiskUsage},
        {pi::kProcessRestoredContainer, "ProcessRestoredContainer", true, processRestoredContainer},
        {pi::kRegisterSafeHarbor, "RegisterSafeHarbor", false, registerSafeHarbor},
        {pi::kRemoveSafeHarbor, "RemoveSafeHarbor", false, removeSafeHarbor},
        {pi::kListSafeHarbors, "CopySafeHarbors", false, listSafeHarbors},
        {pi::kCheckCapabilities, nullptr, false, checkCapabilities},
        {pi::kUpdateMelodraMetadata, "UpdateMelodraMetadataForAppRegistry", false, updateMelodraMetadata},
        {pi::kUpdatePlaceholderMetadata, "UpdatePlaceholderMetadata", false, updatePlaceholderMetadata},
        {pi::kGetAppMetadata, "GetAppMetadata", false, getAppMetadata},
        {pi::kSnapshotWKApp, "SnapshotWKApp", false, snapshot},
    };
    return table;
}

// The exception guard: a platform exception becomes the code 4 error, logged before an internal
// build crashes on it. Any other thrown object is not handled: it goes on up and ends the process.
Outcome guardedCall(const std::function<Outcome()>& body) {
    try {
        return body();
    } catch (const common::PlatformException& e) {
        Error error =
            KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Got exception: %@ : %@", e.what(), e.callStackDescription());
        if (KXGlobalConfiguration::sharedInstance().isInternalImageType()) KXCrashOnException(e.name(), e.reason(), e.callStackSymbols());
        return failed(std::move(error));
    }
}

Outcome guarded(const Operation& op, KXClientConnection& client, const Array& arguments) {
    return guardedCall([&]() -> Outcome {
        platform::procinfo::reachTestPoint(op.selector);
        if (op.entitlement) {
            if (auto refused = _ValidateEntitlement(client, op.entitlement)) return failed(*refused);
        }
        return op.body(client, arguments);
    });
}

// Replies after every delegate message sent before it.
void replyAfterCallbacks(const std::shared_ptr<KXClientConnection>& client, const Outcome& outcome, common::Completion<Value> reply) {
    Value answer = pi::encodeReply(outcome.result, outcome.error);
    client->sendDelegateMessagesComplete();
    auto pending = std::make_shared<common::Completion<Value>>(std::move(reply));
    client->_callBlockAfterDelegateMessagesSend([pending, answer = std::move(answer)]() mutable { std::move(*pending)(std::move(answer)); });
}

// Install: the checks on the connection's queue, then an install slot (waited for there), then
// the worker on a global queue inside a transaction, which gives the slot back once it replied.
void install(const std::shared_ptr<KXClientConnection>& client, const Array& arguments, common::Completion<Value> reply) {
    installSlots();
    Outcome checked = guardedCall([&]() -> Outcome {
        if (auto refused = _ValidateEntitlement(*client, "InstallForAppRegistry")) return failed(*refused);
        if (auto e = checkInstall(*client, arguments)) return failed(*e);
        return {};
    });
    if (checked.error) return replyAfterCallbacks(client, checked, std::move(reply));
    const Value* options = argument(arguments, 1);
    const platform::QualityOfService qos = installQualityOfService(options);
    const std::string url = devicePathOfURL(*argument(arguments, 0)->string());
    common::Dictionary optionsCopy = options ? *options->dictionary() : common::Dictionary{};
    installSlots().wait();
    auto pending = std::make_shared<common::Completion<Value>>(std::move(reply));
    KXRunTransactionalTask(platform::Queue::global(qos), [client, url, optionsCopy = std::move(optionsCopy), pending]() mutable {
        static std::atomic<int> running{0};
        KX_LOG(kKXLogDebug, "Install workers running: %d", ++running);
        Outcome outcome = guardedCall([&] { return _doInstallationForURL(client, url, std::move(optionsCopy)); });
        --running;
        replyAfterCallbacks(client, outcome, std::move(*pending));
        installSlots().signal();
    });
}

void dieForTesting(KXClientConnection& client) {
    if (_ValidateEntitlement(client, "UnitTestRunner")) return;
    KX_LOG(kKXLogNotice, "Unit test client %@ requested that kestord exit. Exiting.", client.clientName());
    // Log lines are already in their files. Other queues' threads are still at work: static
    // destructors run under them (as std::exit would) could turn the status into a crash.
    std::_Exit(1);
}

}  // namespace

common::Dictionary KXOptionsForHelper(const KXClientConnection& client, common::Dictionary options) {
    // The ids are kestord's to name, never the client's.
    options.erase(std::string(helper::kClientCredentialsOption));
    if (auto credentials = client.peerCredentials())
        options[std::string(helper::kClientCredentialsOption)] =
            Value(common::Dictionary{{std::string(helper::kCredentialsUIDKey), Value::int64(credentials->first)},
                                     {std::string(helper::kCredentialsGIDKey), Value::int64(credentials->second)}});
    return options;
}

std::optional<Error> _ValidateEntitlement(const KXClientConnection& client, std::string_view operation) {
    const common::Dictionary info = KXLegacyUserInfo("NotEntitled");
    if (!client.xpcConnection())
        return KX_LOGGED_ERROR(kKXInstallerErrorDomain, 2, nullptr, &info, "XPCConnection object was nil so failing entitlement check");
    const auto value = client.entitlementValue(pi::kAllowedSPIEntitlement);
    const auto names = [&](const Value& v) { return v.string() && *v.string() == operation; };
    bool allowed = value && names(*value);
    if (value && value->array()) {
        for (const Value& element : *value->array()) allowed = allowed || names(element);
    }
    if (allowed) return std::nullopt;
    return KX_LOGGED_ERROR(kKXInstallerErrorDomain, 2, nullptr, &info,
                           "Process %@ is required to have an entitlement named \"%@\" with an array containing \"%@\" to call the Kestor SPI.",
                           client.clientName(), pi::kAllowedSPIEntitlement, operation);
}

std::shared_ptr<const platform::ipc::ExportedObject> makeInstallerObject(std::shared_ptr<KXClientConnection> client) {
    auto object = std::make_shared<platform::ipc::ExportedObject>(pi::installerInterface());
    for (const Operation& op : operations()) {
        object->on(std::string(op.selector), [client, &op](const platform::ipc::ProxyCall&, Array arguments,
                                                           common::Completion<Value> reply) {
            if (!op.body) return install(client, arguments, std::move(reply));
            const auto answer = [&](const Outcome& outcome) {
                if (!op.afterCallbacks) return std::move(reply)(pi::encodeReply(outcome.result, outcome.error));
                replyAfterCallbacks(client, outcome, std::move(reply));
            };
            Outcome outcome;
            try {
                outcome = guarded(op, *client, arguments);
            } catch (...) {
                answer({});  // the reply still goes out, with nothing reached, before the object goes on up
                throw;
            }
            answer(outcome);
        });
    }
    object->on(std::string(pi::kDieForTesting),
               [client](const platform::ipc::ProxyCall&, Array, common::Completion<Value>) { dieForTesting(*client); });
    return object;
}

}  // namespace kestor
