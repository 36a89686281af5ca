#include "daemons/quarrishd/QuarrishReceiver/QFYInstallerReceiver.h"

#include <algorithm>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "daemons/quarrishd/QuarrishReceiver/QFYReceiverMessages.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "daemons/quarrishd/Shared/QuarrishAdditions.h"
#include "libs/kestorinstall/KXCapabilitiesManager.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/install/KestorInstallerConnection.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/purgeable/Purgeable.h"

namespace quarrishd {

namespace {

using platform::appregistry::ApplicationWorkspace;
namespace registry = platform::appregistry;
namespace zipextract = platform::zipextract;

constexpr std::int64_t kInstallProgressPhase = 0;
constexpr std::int64_t kProgressUnits = 1000;

common::Value message(QFYReceiverMessageType type, common::Dictionary keys = {}) {
    keys[kQFYMessageTypeKey] = common::Value::uint8(type);
    return common::Value(std::move(keys));
}

common::Value resultCode(std::int64_t code) { return common::Value::int64(code); }

// What a supply or a finish of the extractor answered, filled on its thread.
template <class T>
struct ExtractorAnswer {
    platform::Semaphore extractorCompletion{0};
    std::optional<common::Result<T>> result;
};

std::string nameOf(const std::optional<std::string>& bundleID) { return bundleID.value_or("(null)"); }

void removeStagingDirectory(const std::string& path) {
    std::error_code ignored;  // errors are not the reset's
    std::filesystem::remove_all(common::fs::hostPath(path), ignored);
}

// A number as the phone's property lists carry one: an integer, a real or a boolean.
bool isNumberObject(const common::Value* value) { return value && (value->isNumber() || value->isBool()); }

std::optional<std::int64_t> signedValue(const common::Value& value) {
    if (value.isBool()) return *value.asBool() ? 1 : 0;
    if (auto integer = value.asInt64()) return integer;
    if (value.isInteger()) return static_cast<std::int64_t>(*value.asUInt64());  // wraps as the phone's reader does
    return static_cast<std::int64_t>(value.asDouble().value_or(0));
}

std::uint64_t unsignedValue(const common::Value& value) {
    if (auto integer = value.asUInt64()) return *integer;
    return static_cast<std::uint64_t>(*signedValue(value));
}

}  // namespace

bool QFYIsValidBundleIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.') return false;
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

std::shared_ptr<QFYInstallerReceiver> QFYInstallerReceiver::sharedInstaller() {
    static const std::shared_ptr<QFYInstallerReceiver> shared = init();
    return shared;
}

std::shared_ptr<QFYInstallerReceiver> QFYInstallerReceiver::init(QFYReceiverSettings settings) {
    return std::shared_ptr<QFYInstallerReceiver>(new QFYInstallerReceiver(settings));
}

void QFYInstallerReceiver::beginReceiving() {
    const std::string staging = QFYStagingDirectoryURL();
    std::error_code ec;
    std::filesystem::remove_all(common::fs::hostPath(staging), ec);  // a location that is not there is no failure
    if (ec) QFY_LOG_ERROR("Failed to remove staging directory at %@ : %@", staging, ec.message());
    socket_ = QFYWYNSocketManager::initWithDelegate(weak_from_this(), queue_);
}

void QFYInstallerReceiver::receivedDictionaryOrData(const common::Value& object) {
    checker_.assertCurrent();
    if (const common::Bytes* data = object.data()) return _onQueue_handleDataMessage(*data);
    if (object.isDictionary()) return _onQueue_handleDictionaryMessage(object);
    QFY_LOG_ERROR("Did not receive dictionary or data: %@", object);
}

QFYWriteResult QFYInstallerReceiver::write(const common::Value& message) {
    if (!socket_) return tl::unexpected(std::optional<common::Error>());
    return socket_->writeDictionary(message);
}

void QFYInstallerReceiver::_onQueue_handleDictionaryMessage(const common::Value& message) {
    _onQueue_disarmWatchdog();  // every message is a sign of life
    const common::Value* type = message.find(kQFYMessageTypeKey);
    if (!isNumberObject(type)) {
        _onQueue_sendResetForError(
            QFY_ERROR(kQFYErrorMalformed, "Message did not have message type key set; got dict: %@", message));
        return _onQueue_reset();
    }
    const auto kind = static_cast<std::uint8_t>(*signedValue(*type));
    switch (kind) {
    case kQFYMessageHello: return _onQueue_handleHelloMessage(message);
    case kQFYMessageDoInstall: return _onQueue_handleDoInstallMessage(message);
    case kQFYMessageCancel: {
        const common::Value cancelled = quarrishd::message(kQFYMessageCancelled, {{kQFYResultCodeKey, resultCode(kQFYErrorCancelled)}});
        QFY_LOG_NOTICE("Sending cancelled message: %@", cancelled);
        (void)write(cancelled);
        return _onQueue_reset();
    }
    case kQFYMessageReset: return _onQueue_reset();
    default:
        (void)QFY_ERROR(kQFYErrorUnexpected, "Unknown message type %hhu received", kind);
        return _onQueue_reset();
    }
}

void QFYInstallerReceiver::_onQueue_handleHelloMessage(const common::Value& hello) {
    const common::Value* sizeValue = hello.find(kQFYAppSizeKey);
    const bool hasSize = isNumberObject(sizeValue);
    const std::uint64_t appSize = hasSize ? unsignedValue(*sizeValue) : 0;
    const std::string* identifier = hello.stringAt(kQFYBundleIdentifierKey);
    const common::Value* placeholder = hello.find(kQFYPlaceholderKey);
    const common::Value* userInitiated = hello.find(kQFYUserInitiatedKey);
    const common::Value* requirements = hello.find(kQFYRequiredCapabilitiesKey);
    QFY_LOG_DEBUG("Got hello message: %@", hello);

    if (state_ != kQFYReceiverIdle) {
        _onQueue_sendResetForError(
            QFY_ERROR(kQFYErrorUnexpected, "Got hello message when we weren't waiting for one (state %d)", state_));
        return _onQueue_reset();
    }

    std::int64_t code = kQFYSuccess;
    if (!hasSize) {
        QFY_LOG_ERROR("Hello message did not have app size key set; got dict: %@", hello);
        code = kQFYErrorMalformed;
    }
    std::optional<std::string> bundleID;
    if (!identifier) {
        QFY_LOG_ERROR("Hello message did not have bundle ID key set; got dict: %@", hello);
        code = kQFYErrorMalformed;
    } else if (!QFYIsValidBundleIdentifier(*identifier)) {
        // It names the staging directory and the placeholder to clean up: nothing else is taken.
        QFY_LOG_ERROR("Hello message had an invalid bundle ID; got dict: %@", hello);
        code = kQFYErrorMalformed;
    } else {
        bundleID = *identifier;
    }
    if (!isNumberObject(placeholder)) {
        QFY_LOG_ERROR("Hello message did not have isPlaceholder key set; got dict %@", hello);
        code = kQFYErrorMalformed;
    }
    const bool isPlaceholder = kestor::KXBooleanValue(placeholder, false);
    const bool isUserInitiated = isNumberObject(userInitiated) && kestor::KXBooleanValue(userInitiated, false);

    std::optional<common::Value> mismatched;
    if (requirements && bundleID) {
        const auto result = platform::install::KestorCheckCapabilitiesMatch(
            *requirements, {{std::string(registry::kBundleIdentifierOptionKey), *bundleID}});
        const common::Value answer = result ? common::Value(*result) : common::Value();
        if (!result) {
            QFY_LOG_ERROR("Failed to check capabilities for %@ with capabilities %@", *bundleID, *requirements);
            code = kQFYErrorCapabilityCheckFailed;
        } else if (kestor::KXBooleanValue(answer.find(kestor::kKXCapabilitiesMatchKey), false)) {
            // the code stays as it is
        } else if (kestor::KXBooleanValue(answer.find(kestor::kKXAppBlacklistedKey), false)) {
            QFY_LOG_ERROR("Capabilities check for %@ failed because it's on Kestor's blacklist.", *bundleID);
            code = kQFYErrorBlocked;
        } else {
            const common::Value* unmet = answer.find(kestor::kKXMismatchedCapabilitiesKey);
            QFY_LOG_ERROR("Capabilities check for %@ failed with mismatched capabilities: %@", *bundleID,
                          unmet ? *unmet : common::Value());
            if (unmet) mismatched = *unmet;
            code = kQFYErrorMissingCapabilities;
        }
    }

    if (code == kQFYSuccess) {
        const std::string name = "com.tamsor.quarrishd.install." + *bundleID;
        transaction_ = std::make_unique<platform::ipc::ScopedTransaction>();
        powerAssertion_ = QFYPowerAssertion::initWithName(
            name, "Installation of a ridar app with bundle ID " + *bundleID + " is in progress.", 0);
        bundleID_ = bundleID;
        isPlaceholderInstall_ = isPlaceholder;
        isUserInitiated_ = isUserInitiated;
        code = _spaceIsAvailableForInstallSize(appSize);
        if (code == kQFYSuccess) {
            auto staging = _makeTempDirectoryWithError();
            if (!staging) {
                QFY_LOG_ERROR("Failed to make staging directory");
                code = kQFYErrorResource;
            } else {
                stagingPath_ = *staging;
                const std::uint64_t limit = std::max(appSize, platform::purgeable::SarnexCurrentCacheableSpace());
                auto extractor = zipextract::Extractor::create(
                    *stagingPath_, {{std::string(zipextract::kOptionsDenyInvalidSymlinks), true},
                                    {std::string(zipextract::kOptionsExtractedSizeLimit), common::Value::uint64(limit)},
                                    {std::string(zipextract::kOptionsEntryCountLimit),
                                     common::Value::uint64(settings_.maxArchiveEntries)},
                                    {std::string(zipextract::kOptionsExpectedExtractedSize), common::Value::uint64(appSize)}});
                if (!extractor) {
                    QFY_LOG_ERROR("Failed to set up the extractor for %@: %@", *stagingPath_, extractor.error());
                    code = kQFYErrorResource;
                } else {
                    extractor_ = std::move(*extractor);
                    extractionTarget_.store(std::make_shared<const ExtractionTarget>(ExtractionTarget{*bundleID_, isPlaceholder}));
                    extractor_->setDelegate(weak_from_this());
                    state_ = kQFYReceiverReceiving;
                    _onQueue_armWatchdog();
                }
            }
        }
    }

    QFY_LOG_NOTICE("Preflight complete for %@ (p = %c, ui = %c)", nameOf(bundleID), QFYYesNoChar(isPlaceholder),
                   QFYYesNoChar(isUserInitiated));
    common::Dictionary response{{kQFYResultCodeKey, resultCode(code)}};
    if (mismatched) response[kQFYMismatchedCapabilitiesKey] = std::move(*mismatched);
    const common::Value reply = message(kQFYMessageHelloResponse, std::move(response));
    QFY_LOG_DEBUG("Sending hello response: %@", reply);
    const bool written = write(reply).has_value();
    if (code != kQFYSuccess) {
        // A refused app holds the device and the process no longer than its answer.
        powerAssertion_.reset();
        transaction_.reset();
    }
    if (!written) _onQueue_reset();
}

void QFYInstallerReceiver::_onQueue_handleDoInstallMessage(const common::Value& doInstall) {
    QFY_LOG_DEBUG("Got DoInstall message: %@", doInstall);
    if (state_ != kQFYReceiverReceived) {
        _onQueue_sendResetForError(
            QFY_ERROR(kQFYErrorUnexpected, "Got install message when we weren't waiting for one (state %d)", state_));
        return _onQueue_reset();
    }
    std::optional<common::Dictionary> preferences;
    if (const common::Dictionary* values = doInstall.dictionaryAt(kQFYPreferencesKey)) preferences = *values;
    _onQueue_beginInstallThenUpdatePreferences(std::move(preferences));
}

common::Result<bool> QFYInstallerReceiver::_onQueue_supplyToExtractor(const common::Bytes& data) {
    auto answer = std::make_shared<ExtractorAnswer<bool>>();
    const auto qos = isUserInitiated_ ? platform::QualityOfService::Default : platform::QualityOfService::Utility;
    QFYDispatchAsyncWithTransaction(platform::Queue::global(qos), [extractor = extractor_, data, answer]() mutable {
        extractor->supplyBytes(std::move(data), [answer](common::Result<bool> complete) {
            answer->result = std::move(complete);
            answer->extractorCompletion.signal();
        });
    });
    if (!answer->extractorCompletion.waitFor(settings_.extractorWait))
        return common::Unexpected(QFY_QUIET_ERROR(std::nullopt, kQFYErrorExtractionFailed,
                                                  "The extractor took more than %lld seconds",
                                                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                             settings_.extractorWait).count())));
    return std::move(*answer->result);
}

common::Result<void> QFYInstallerReceiver::_onQueue_finishExtraction() {
    auto answer = std::make_shared<ExtractorAnswer<void>>();
    // Answered on the extractor's thread, never on this queue, which waits.
    extractor_->finishStream([answer](common::Result<void> finished) {
        answer->result = std::move(finished);
        answer->extractorCompletion.signal();
    });
    if (!answer->extractorCompletion.waitFor(settings_.extractorWait))
        return common::Unexpected(QFY_QUIET_ERROR(std::nullopt, kQFYErrorExtractionFailed,
                                                  "The extractor did not finish in time"));
    return std::move(*answer->result);
}

void QFYInstallerReceiver::_onQueue_handleDataMessage(const common::Bytes& data) {
    if (state_ != kQFYReceiverReceiving) {
        _onQueue_sendResetForError(QFY_ERROR(kQFYErrorUnexpected,
                                             "Received data message of length %lu but not expecting zip stream.",
                                             static_cast<unsigned long>(data.size())));
        return _onQueue_reset();
    }
    _onQueue_disarmWatchdog();
    std::int64_t code = kQFYSuccess;
    bool complete = false;
    auto supplied = _onQueue_supplyToExtractor(data);
    if (!supplied) {
        QFY_LOG_ERROR("FVExtractor supplyBytes: signaled error: %@", supplied.error());
        code = kQFYErrorExtractionFailed;
    } else if (*supplied) {
        complete = true;
        QFY_LOG_DEBUG("Got extractor complete");
        if (auto finished = _onQueue_finishExtraction(); !finished) {
            QFY_LOG_ERROR("FVExtractor finishStreamWithCompletionBlock: signaled error: %@", finished.error());
            code = kQFYErrorExtractionFailed;
        }
    }
    // Armed before any answer goes out: the phone's silence counts from the moment it has it.
    if (code != kQFYErrorExtractionFailed) _onQueue_armWatchdog();
    if (code == kQFYErrorExtractionFailed || complete) {
        if (code != kQFYSuccess)
            QFY_LOG_NOTICE("Transfer failed with %ld for %@ (p = %c, ui = %c)", static_cast<long>(code), nameOf(bundleID_),
                           QFYYesNoChar(isPlaceholderInstall_), QFYYesNoChar(isUserInitiated_));
        else
            QFY_LOG_NOTICE("Transfer success for %@ (p = %c, ui = %c)", nameOf(bundleID_), QFYYesNoChar(isPlaceholderInstall_),
                           QFYYesNoChar(isUserInitiated_));
        if (!write(message(kQFYMessageTransferResult, {{kQFYResultCodeKey, resultCode(code)}}))) return _onQueue_reset();
    }
    if (code == kQFYErrorExtractionFailed) {
        _cancelProgress();
        return _onQueue_reset();
    }
    if (complete) {
        if (!isPlaceholderInstall_) {
            if (auto progress = _progress(*bundleID_)) {
                progress->setInstallState(platform::appregistry::kInstallStateInstalling);
                ApplicationWorkspace::defaultWorkspace().installPhaseFinishedForProgress(*progress);
            }
        }
        state_ = kQFYReceiverReceived;
    }
}

void QFYInstallerReceiver::setExtractionProgress(double fraction) {
    const auto target = extractionTarget_.load();
    if (!target || target->isPlaceholderInstall) return;
    auto progress = _progress(target->bundleID);
    if (!progress) return;
    progress->setInstallState(platform::appregistry::kInstallStateLoading);
    if (progress->totalUnitCount() != kProgressUnits) progress->setTotalUnitCount(kProgressUnits);
    progress->setCompletedUnitCount(static_cast<std::int64_t>(fraction * static_cast<double>(kProgressUnits)));
}

std::shared_ptr<platform::appregistry::InstallProgress> QFYInstallerReceiver::_progress(const std::string& bundleID) {
    auto& workspace = ApplicationWorkspace::defaultWorkspace();
    auto proxy = workspace.applicationProxyForIdentifier(bundleID, platform::appregistry::Placeholders::Include);
    if (!proxy) {
        QFY_LOG_ERROR("Got nil application proxy for %@", bundleID);
        return nullptr;
    }
    auto progress = workspace.installProgressForApplication(*proxy, kInstallProgressPhase);
    if (!progress) QFY_LOG_ERROR("Can't get loading progress for %@", bundleID);
    return progress;
}

void QFYInstallerReceiver::_cancelProgress() {
    if (!bundleID_) return;
    auto& workspace = ApplicationWorkspace::defaultWorkspace();
    if (!workspace.applicationIsInstalled(*bundleID_) ||
        !workspace.applicationProxyForIdentifier(*bundleID_, platform::appregistry::Placeholders::Include))
        return;
    auto end = [&] {
        auto progress = _progress(*bundleID_);
        if (!progress) return true;
        if (progress->installState() != platform::appregistry::kInstallStateEnded)
            progress->setInstallState(platform::appregistry::kInstallStateEnded);
        return workspace.installPhaseFinishedForProgress(*progress);
    };
    if (!end()) end();  // once more; the second answer is not looked at
}

std::int64_t QFYInstallerReceiver::_spaceIsAvailableForInstallSize(std::uint64_t size) {
    if (!platform::purgeable::SarnexCacheable()) {
        QFY_LOG_ERROR("App installation unavailable.");
        return kQFYErrorInstallationUnavailable;
    }
    const std::uint64_t available = platform::purgeable::SarnexCurrentCacheableSpace();
    if (available >= size) return kQFYSuccess;
    QFY_LOG_ERROR("Need %llu bytes to install %@ but only have %llu", static_cast<unsigned long long>(size),
                  nameOf(bundleID_), static_cast<unsigned long long>(available));
    return kQFYErrorNotEnoughSpace;
}

common::Result<std::string> QFYInstallerReceiver::_makeTempDirectoryWithError() {
    TRY_ASSIGN(std::string location, QFYCopyStagingDirectory());
    return QFYRandomDirWithTemplateURL(location + "/" + *bundleID_ + "_XXXXXX");
}

void QFYInstallerReceiver::_onQueue_sendResetForError(const common::Error& error) {
    QFY_LOG_NOTICE("Sending reset for error %@", error);
    if (auto written = write(message(kQFYMessageReset, {{kQFYResultCodeKey, resultCode(error.code())}})); !written)
        QFY_LOG_ERROR("Failed to send reset: %@", written.error());
}

void QFYInstallerReceiver::_onQueue_reset() {
    checker_.assertCurrent();
    if (state_ != kQFYReceiverIdle) {
        QFY_LOG_NOTICE("Resetting state");
        if (state_ != kQFYReceiverInstalled && !isPlaceholderInstall_ && bundleID_) {
            QFY_LOG_NOTICE("Cleaning up parallel placeholder or placeholder for %@", *bundleID_);
            if (!registry::ApplicationWorkspace::defaultWorkspace().uninstallApplication(
                    *bundleID_, {{std::string(registry::kUninstallPlaceholdersOnlyKey), true}}))
                QFY_LOG_ERROR("Failed to uninstall placeholder or parallel placeholder for %@", *bundleID_);
        }
    }
    state_ = kQFYReceiverIdle;
    // A detached install still reads its staging directory: it is removed once that install ends.
    if (stagingPath_ && !currentInstallOperation_) removeStagingDirectory(*stagingPath_);
    stagingPath_.reset();
    bundleID_.reset();
    extractionTarget_.store(nullptr);
    extractor_.reset();
    transaction_.reset();
    powerAssertion_.reset();
    _onQueue_disarmWatchdog();
    if (currentInstallOperation_) {
        currentInstallOperation_->detached = true;
        currentInstallOperation_.reset();
    }
    isUserInitiated_ = false;
}

void QFYInstallerReceiver::_onQueue_armWatchdog() {
    checker_.assertCurrent();
    if (operationWatchdog_) QFYProgrammingError("the watchdog is armed already");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings_.watchdog).count();
    operationWatchdog_ = platform::Timer::start(
        queue_, settings_.watchdog, platform::Repeat::Once,
        [weak = weak_from_this(), seconds] {
            auto self = weak.lock();
            if (!self) return;
            QFY_LOG_NOTICE("Didn't get expected message from companion after %llu seconds. Resetting socket.",
                           static_cast<unsigned long long>(seconds));
            self->_onQueue_disarmWatchdog();
            self->socket_->resetSocket();
            self->_onQueue_reset();
        },
        platform::Clock::Uptime, std::chrono::seconds(1));
}

void QFYInstallerReceiver::_onQueue_disarmWatchdog() {
    if (!operationWatchdog_) return;
    operationWatchdog_.cancel();
    operationWatchdog_ = platform::Timer();
}

void QFYInstallerReceiver::socketDidCloseWithError(const common::Error& error) {
    checker_.assertCurrent();
    if (!error.is(QFYErrorDomain, kQFYErrorSocketClosed)) QFY_LOG_ERROR("Socket closed with error: %@", error);
    _onQueue_reset();
}

void QFYInstallerReceiver::_onQueue_beginInstallThenUpdatePreferences(std::optional<common::Dictionary> preferences) {
    const std::string bundleID = *bundleID_;
    const bool placeholder = isPlaceholderInstall_;
    QFY_LOG_NOTICE("Beginning install for %@ (p = %c, ui = %c)", bundleID, QFYYesNoChar(placeholder),
                   QFYYesNoChar(isUserInitiated_));
    const common::Value options(common::Dictionary{
        {std::string(registry::kPackageTypeKey),
         std::string(placeholder ? registry::kPackageTypePlaceholder : registry::kPackageTypeCustomer)},
        {std::string(registry::kInstallTypeKey), common::Value::uint64(2)},
        {std::string(registry::kBundleIdentifierOptionKey), bundleID},
        {std::string(registry::kIsUserInitiatedKey), isUserInitiated_},
    });
    auto operation = QFYInstallerReceiverInstallOperation::initWithPath(*stagingPath_, options, queue_);
    auto report = std::make_shared<InstallReport>();
    std::weak_ptr<QFYInstallerReceiver> weak = weak_from_this();
    operation->progressBlock = [weak, report, bundleID, placeholder](bool detached, const common::Value& status) {
        if (auto self = weak.lock()) self->_onQueue_installProgress(report, bundleID, placeholder, detached, status);
    };
    operation->completionBlock = [weak, report, bundleID, staging = *stagingPath_, placeholder,
                                  preferences = std::move(preferences)](bool detached, std::optional<common::Error> error) {
        if (auto self = weak.lock())
            self->_onQueue_installCompleted(report, bundleID, staging, placeholder, preferences, detached, error);
    };
    currentInstallOperation_ = operation;
    state_ = kQFYReceiverInstalling;
    operation->begin();
}

void QFYInstallerReceiver::_onQueue_installProgress(const std::shared_ptr<InstallReport>& report,
                                                     const std::string& bundleID, bool placeholder, bool detached,
                                                     const common::Value& status) {
    if (detached || report->reportFailed) return;
    const std::string* failure = status.stringAt(registry::kProgressErrorKey);
    if (failure) {
        common::Dictionary done{{kQFYResultCodeKey, resultCode(kQFYErrorInstallFailed)}, {kQFYInstallErrorKey, *failure}};
        const common::Value* detail = status.find(registry::kProgressErrorDetailKey);
        if (detail && detail->isNumber()) done[kQFYInstallErrorDetailKey] = *detail;
        else detail = nullptr;
        const std::string* description = status.stringAt(registry::kProgressErrorDescriptionKey);
        if (description) done[kQFYInstallErrorDescriptionKey] = *description;
        const common::Value installDone = message(kQFYMessageInstallDone, std::move(done));
        QFY_LOG_ERROR("Installation failed for %@ (p = %c): %@ ; %@ ; %@", bundleID, QFYYesNoChar(placeholder), *failure,
                      detail ? *detail : common::Value(), description ? common::Value(*description) : common::Value());
        QFY_LOG_DEBUG("Sending install done with error: %@", installDone);
        if (write(installDone)) report->failureReported = true;
        else report->reportFailed = true;
        return;
    }
    const common::Value* percent = status.find(registry::kProgressPercentCompleteKey);
    if (percent && percent->isNumber()) {
        const double share = percent->asDouble().value_or(0) / 100.0;
        if (auto written = write(message(kQFYMessageProgress, {{kQFYProgressKey, share}})); !written) {
            QFY_LOG_ERROR("Failed to send install progress: %@", written.error());
            report->reportFailed = true;
        }
        return;
    }
    QFY_LOG_ERROR("Got install progress without PercentComplete; got %@", status);
}

void QFYInstallerReceiver::_onQueue_installCompleted(const std::shared_ptr<InstallReport>& report,
                                                      const std::string& bundleID, const std::string& staging,
                                                      bool placeholder,
                                                      const std::optional<common::Dictionary>& preferences, bool detached,
                                                      const std::optional<common::Error>& error) {
    if (!detached) currentInstallOperation_.reset();  // it has ended: its staging directory may go
    std::int64_t code = kQFYSuccess;
    if (error) {
        if (report->failureReported && !detached) return _onQueue_reset();  // still installing: the placeholder goes
        QFY_LOG_ERROR("Unknown install failure occurred: %@", *error);
        code = kQFYErrorInstallFailed;
    } else {
        if (preferences && !preferences->empty()) _onQueue_updatePreferencesWithDict(bundleID, *preferences);
        QFY_LOG_NOTICE("Install succeeded for %@ (p = %c, ui = %c)", bundleID, QFYYesNoChar(placeholder),
                       QFYYesNoChar(isUserInitiated_));
    }
    if (detached) return removeStagingDirectory(staging);
    if (!report->reportFailed && !report->failureReported) {
        const common::Value installDone = message(kQFYMessageInstallDone, {{kQFYResultCodeKey, resultCode(code)}});
        QFY_LOG_DEBUG("Sending install done: %@", installDone);
        if (auto written = write(installDone); !written) QFY_LOG_ERROR("Failed to write install done: %@", written.error());
    }
    state_ = kQFYReceiverInstalled;
    _onQueue_reset();
}

void QFYInstallerReceiver::_onQueue_updatePreferencesWithDict(const std::string& bundleID,
                                                               const common::Dictionary& preferences) {
    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID);
    if (!proxy || proxy->applicationType != std::optional<std::string>(platform::appregistry::kUserApplicationType)) return;
    const platform::appregistry::PluginProxy* extension = wristelExtension(*proxy);
    if (!extension || extension->groupContainerURLs.empty()) return;
    const auto& container = extension->groupContainerURLs.front();
    if (container.path.empty()) return;
    // Failures of the preference calls are not the install's.
    if (auto domain = common::prefs::Preferences::forDomainInContainer(container.groupIdentifier, container.path))
        (void)domain->setValues(preferences);
}

}  // namespace quarrishd
