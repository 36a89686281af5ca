/*
 * Turns one request message into a call on the helper service and its result into one reply. The
 * operation name selects the call, parameters are read leniently from the body, and a branch
 * yields either a dictionary for the reply or an error. Exceptions of the two caught kinds become
 * errors as well, so that they reach the client by the same path as an ordinary failure.
 */
#include "daemons/KestorHelperService/KXHRequests.h"

#include <exception>

#include "common/core/Exception.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXProcessHelpers.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"

namespace kestor::helper {

namespace {

using common::Value;

// Absent and wrongly typed values look the same to the caller: both give no value, so a number
// stored under a text key reads as missing.
std::optional<std::string> text(const Value& body, std::string_view key) {
    const Value* v = body.find(key);
    return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
}

bool flag(const Value& body, std::string_view key) {
    const Value* v = body.find(key);
    return v && v->asBool().value_or(false);
}

// The operation's reply body, or its error.
common::Result<common::Dictionary> perform(KestorHelperService& service, const Value& body) {
    const auto operation = text(body, kOperationKey).value_or("");
    // Operations without a result succeed with an empty dictionary, so their reply gets no
    // entries.
    const auto none = [](common::Result<void> r) -> common::Result<common::Dictionary> {
        if (!r) return common::fail(r.error());
        return common::Dictionary{};
    };
    if (operation == kMigrateMobileContent) return none(service.migrateMobileContent());
    if (operation == kMigrateSystemAppData) return none(service.migrateSystemAppData());
    if (operation == kWipeStagingRoot) return none(service.wipeStagingRoot());
    const Value* optionsValue = body.find(kOptionsKey);
    // Options that are missing or no dictionary count as empty, not as an error.
    const common::Dictionary options = optionsValue && optionsValue->dictionary() ? *optionsValue->dictionary() : common::Dictionary{};
    if (operation == kStageItem) {
        // The URL goes in as an optional, so the service can tell a missing one from an empty one;
        // the operations below fall back to an empty string.
        TRY_ASSIGN(StagedItem staged, service.stageItemAtURL(text(body, kURLKey), options));
        return common::Dictionary{{std::string(kStagedURLKey), Value(staged.url)},
                                  {std::string(kContainedSymlinkKey), Value(staged.containedSymlink)}};
    }
    if (operation == kCreateSafeHarbor) {
        const Value* type = body.find(kContainerTypeKey);
        return none(service.createSafeHarbor(text(body, kIdentifierKey).value_or(""),
                                             static_cast<std::int32_t>(type ? type->asInt64().value_or(0) : 0),
                                             text(body, kMigrateDataFromKey).value_or(""), options));
    }
    if (operation == kCreateAppSnapshot) {
        TRY_ASSIGN(common::Dictionary result,
                   service.createAppSnapshot(text(body, kBundleIDKey).value_or(""), text(body, kSnapshotToURLKey).value_or(""),
                                             flag(body, kOnlyV1AppIfPresentKey), flag(body, kPlaceholderOnlyKey)));
        // Nested under one key, so the snapshot's own keys cannot mix with the reply's entries
        // such as the error.
        return common::Dictionary{{std::string(kResultKey), Value(std::move(result))}};
    }
    if (operation == kDieForTesting) service.dieForTesting();
    return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 25, nullptr, nullptr, "Unknown operation %@", operation));
}

}  // namespace

void handleRequest(KestorHelperService& service, const platform::ipc::Message& request) {
    common::Result<common::Dictionary> outcome = common::Dictionary{};
    try {
        outcome = perform(service, request.body());
    } catch (const common::PlatformException& e) {
        // Logged first: an internal build ends here.
        outcome = common::fail(
            KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Got exception: %@ : %@", e.what(), e.callStackDescription()));
        if (KXGlobalConfiguration::sharedInstance().isInternalImageType()) KXCrashOnException(e.name(), e.reason(), e.callStackSymbols());
    } catch (const std::exception& e) {
        // A standard exception carries no call stack, so "()" fills the second place in the
        // message.
        outcome = common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "Got exception: %@ : %@", e.what(), "()"));
        if (KXGlobalConfiguration::sharedInstance().isInternalImageType()) KXCrashOnException(common::kStandardExceptionName, e.what());
    }
    // The operation has already run here; without a reply to fill, its outcome is dropped.
    auto reply = request.createReply();
    if (!reply) return;
    if (outcome) {
        for (auto& [key, value] : *outcome) reply->body().set(key, std::move(value));
    } else {
        reply->body().set(std::string(kErrorKey), outcome.error().toValue());
    }
    std::move(*reply).send();
}

}  // namespace kestor::helper
