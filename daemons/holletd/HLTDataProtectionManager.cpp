#include <memory>

#include "daemons/holletd/HLTApplicationTerminationAssertion.h"
#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTContainerCache.h"
#include "daemons/holletd/HLTDataProtectionChangeOperation.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTFileManager.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;
using common::Result;

HLTDataProtectionManager& HLTDataProtectionManager::defaultManager() {
    static HLTDataProtectionManager* const manager = new HLTDataProtectionManager();  // for the process
    return *manager;
}

HLTDataProtectionManager::HLTDataProtectionManager()
    : fileQueue_(platform::Queue::serial("com.tamsor.Hollet.ProtectionOperationFileQueue")) {}

void HLTDataProtectionManager::setDataProtectionOnDataContainerForUser(std::uint32_t user, const std::optional<std::string>& identifier,
                                                                       std::uint64_t containerClass, int protectionClass,
                                                                       bool isSecondOrThirdPartyApp, bool retryIfLocked,
                                                                       common::OnceCallback<void(std::uint64_t)> completion) {
    auto finish = [&](const common::Error& error) {
        if (completion) std::move(completion)(errorNumber(error));
    };
    // The identifier names the update file: it must be one name.
    if (!identifier || !isUsableIdentifier(*identifier) || !pc::isDataClass(containerClass))
        return finish(HLT_ERROR(ResultCode::InvalidInput, "Can't act on an invalid object: userId: %u, ID: %@, class: %ld", user,
                                identifier.value_or("(null)"), static_cast<long>(containerClass)));
    auto container = HLTContainerCache::sharedInstance().containerForUser(user, containerClass, *identifier, false);
    if (!container)
        return finish(HLT_ERROR_OVER(ResultCode::NotFound, container.error(), "No Container with userId: %u, identifier: %@, Class: %ld", user,
                                     *identifier, static_cast<long>(containerClass)));
    const common::Value* recordedValue = (*container)->infoValue(pc::kInfoContentProtectionClass);
    const int recorded = recordedValue && recordedValue->isNumber() ? static_cast<int>(recordedValue->asInt64().value_or(0)) : 0;
    if (protectionClass == recorded) {
        auto removed = fileQueue_.syncValue(
            [&] { return HLTDataProtectionChangeOperation::deleteUpdateFileWithIdentifier(*identifier, containerClass, user); });
        if (!removed) {
            HLT_LOG(kLogError, "Failed to delete existing data protection update file: %@", removed.error().description());
            return finish(removed.error());
        }
        if (completion) std::move(completion)(codeOf(ResultCode::Success));
        return;
    }
    if (protectionClass == 2)
        return finish(HLT_ERROR(ResultCode::InvalidArgument, "Data protection class %d is not allowed", protectionClass));
    if (isSecondOrThirdPartyApp && static_cast<unsigned>(protectionClass) > 3)
        return finish(HLT_ERROR(ResultCode::InvalidArgument, "Data protection class %d is invalid for 2nd and 3rd party apps", protectionClass));
    const std::uint32_t changeType =
        recorded > protectionClass || (protectionClass <= 2 && recorded == 0) ? kChangeDirectories | kChangeFiles | kChangeFilesNeverWeaken
                                                                              : kChangeDirectories;
    auto operation = std::make_shared<HLTDataProtectionChangeOperation>(*container, protectionClass, retryIfLocked, changeType,
                                                                        std::nullopt, fileQueue_);
    if (auto written = operation->writeToDisk(); !written) {
        HLT_LOG(kLogError, "Failed to write data protection update file to disk: %@", written.error().description());
        return finish(written.error());
    }
    startDataProtectionChangeOperation(std::move(operation), std::move(completion));
}

void HLTDataProtectionManager::startDataProtectionChangeOperation(std::shared_ptr<HLTDataProtectionChangeOperation> operation,
                                                                  common::OnceCallback<void(std::uint64_t)> completion) {
    // The assertion the retry takes, given up when the operation ends.
    auto assertion = std::make_shared<std::unique_ptr<HLTApplicationTerminationAssertion>>();
    const HLTMetadataPtr container = operation->dataContainerMetadata();
    operation->setRetryStartBlock([assertion, container] { *assertion = HLTApplicationTerminationAssertion::create(container->identifier, 0); });
    auto caller = std::make_shared<common::OnceCallback<void(std::uint64_t)>>(std::move(completion));
    const int requested = operation->newDataProtectionClass();
    const bool retry = operation->retryIfLocked();
    operation->setCompletionBlock([assertion, container, caller, requested, retry](bool wasLocked, std::optional<common::Error> error) {
        const std::uint64_t number = error ? errorNumber(*error) : codeOf(ResultCode::Success);
        if (error)
            HLT_LOG(kLogError, "Failed to set data protection on container with identifier %@ at %@ to %d: %@", container->identifier,
                    container->url, requested, error->description());
        if (wasLocked && retry) HLT_LOG(kLogError, "Unexpectedly got completion block called with wasLocked");
        if (*assertion) (*assertion)->invalidate();
        assertion->reset();
        if (!error && !wasLocked) {
            auto recorded = HLTClientConnection::sharedClientConnection().setInfoValue(
                common::Value::int32(requested), std::string(pc::kInfoContentProtectionClass), container->uid, container->uuid,
                container->identifier, container->containerClass, true);
            if (!recorded)
                HLT_LOG(kLogError, "Failed to set protection class info for %@ at %@ to %d : %llu", container->identifier, container->url,
                        requested, static_cast<unsigned long long>(errorNumber(recorded.error())));
        }
        if (*caller) std::move(*caller)(number);
    });
    operation->performChangeOperation();
}

Result<void> HLTDataProtectionManager::restartPendingDataProtectionOperations() {
    const std::string directory = HLTGlobalConfiguration::sharedInstance().pendingUpdatesDirectory();
    auto items = HLTFileManager::defaultManager().urlsForItemsInDirectoryAtURL(directory);
    if (!items) {
        if (isPosixError(items.error(), 2)) return {};
        HLT_LOG(kLogError, "Failed to get items at pendingUpdates URL %@ : %@", directory, items.error().description());
        return common::fail(items.error());
    }
    for (const std::string& item : *items) {
        HLT_LOG(kLogNotice, "Found pending data protection operation at %@", item);
        auto operation = HLTDataProtectionChangeOperation::dataProtectionChangeOperationAtURL(item, fileQueue_);
        if (!operation) {
            HLT_LOG(kLogError, "Failed to read data protection change operation at %@ : %@", item, operation.error().description());
            continue;
        }
        const HLTMetadata& c = *(*operation)->dataContainerMetadata();
        HLT_LOG(kLogNotice, "Starting pending data protection update to protection class %d for user: %u, ID: %@, containerClass: %llu",
                (*operation)->newDataProtectionClass(), c.uid, c.identifier, static_cast<unsigned long long>(c.containerClass));
        startDataProtectionChangeOperation(std::move(*operation), nullptr);
    }
    return {};
}

int HLTDataProtectionManager::intendedDataProtectionClassBasedOnEntitlementsForIdentifier(const std::string& identifier) {
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    auto entitlements = mapping ? mapping->entitlementsForIdentifier(identifier) : std::nullopt;
    if (!entitlements) return 0;
    const common::Value d(*entitlements);
    const std::string* value = nullptr;
    for (const char* key : {"com.tamsor.developer.default-data-protection", "data-protection-class", "DataProtectionClass"})
        if ((value = d.stringAt(key))) break;
    if (!value) return 0;
    static const std::pair<const char*, int> kClasses[] = {{"NSFileProtectionComplete", 1},
                                                          {"NSFileProtectionCompleteUnlessOpen", 2},
                                                          {"NSFileProtectionCompleteUntilFirstUserAuthentication", 3},
                                                          {"NSFileProtectionNone", 4},
                                                          {"NSFileProtectionWriteOnly", 2},
                                                          {"NSFileProtectionCompleteUntilUserAuthentication", 3}};
    for (const auto& [name, protectionClass] : kClasses)
        if (*value == name) return protectionClass;
    HLT_LOG(kLogError, "Unknown value for DataProtectionClass entitlement: %@; defaulting to class %d", *value, 0);
    return 0;
}

}  // namespace hollet
