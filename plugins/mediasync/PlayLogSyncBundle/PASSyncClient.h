#pragma once
// The media-sync host's sync client of the play-activity data class: it takes the play-activity
// events the peer streams during a sync to the store services' play-activity controller,
// reports the controller's revision and token to the host, and exchanges the wearer's store
// settings (store account, store front, whether play activity may be reported) with the peer
// over the host's message link. It produces no changes of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/mediasync/SyncClient.h"
#include "platform/playactivity/PlayActivityController.h"

namespace playlogsync {

namespace mediasync = platform::mediasync;

inline constexpr std::string_view kSyncDataclass = "PlayActivity-Sync";
inline constexpr std::string_view kMessagesDataclass = "PlayActivity-SyncMessages";
inline constexpr std::string_view kUpdateSettingsCommand = "PASM-US";
inline constexpr std::string_view kSettingsAccountKey = "PASM-US-SAID";
inline constexpr std::string_view kSettingsStoreFrontKey = "PASM-US-SFID";
inline constexpr std::string_view kSettingsReportingKey = "PASM-US-SRPAE";
inline constexpr std::string_view kExpectedCountParameter = "PASTEC";
inline constexpr std::string_view kPreferencesDomain = "com.tamsor.PlayActivitySync";
inline constexpr std::string_view kActiveStoreAccountIDKey = "PASActiveStoreAccountID";
inline constexpr std::string_view kActiveStoreFrontIDKey = "PASActiveStoreFrontID";
inline constexpr std::string_view kShouldReportKey = "PASShouldReportPlayActivityEvents";
inline constexpr std::string_view kDefaultsDidChangeNotification = "com.tamsor.PlayActivitySync.userDefaultsDidChangeNotification";

class PASSyncClient final : public mediasync::SyncClient, public mediasync::RequestHandler {
    WRIST_RUNTIME_ROOT_CLASS(PASSyncClient)
public:
    PASSyncClient();

    std::vector<std::string> supportedDataclasses() override;
    std::string syncDataClass() override;
    bool isEnabled() override { return true; }
    void setDelegate(std::shared_ptr<mediasync::SyncClientDelegate> delegate) override;

    void messageLinkWasOpened(const std::shared_ptr<mediasync::MessageLink>& link) override;
    void messageLinkWasInitialized(const std::shared_ptr<mediasync::MessageLink>& link) override;
    void messageLinkWasClosed(const std::shared_ptr<mediasync::MessageLink>& link) override;
    void messageLinkDidReceiveRequest(const std::shared_ptr<mediasync::MessageLink>& link, const mediasync::Request& request) override;

    std::uint64_t currentRevision() override;
    std::string revisionVersionToken() override;
    void applyChanges(std::uint32_t syncType, std::int32_t endpointType, std::optional<common::UniqueFd> stream,
                      const common::Dictionary& syncParams, mediasync::ProgressHandler progress, mediasync::ApplyCompletion completion) override;
    void getChanges(std::uint32_t syncType, std::int32_t endpointType, std::uint64_t afterRevision, std::uint64_t upToRevision,
                    const common::Dictionary& syncParams, common::BorrowedFd outputStream, std::function<void(common::Value)> start,
                    mediasync::ProgressHandler progress, std::function<void(std::optional<common::Error>)> completion) override;
    void resetSyncData(std::function<void(std::optional<common::Error>)> completion) override;
    void syncCompleted(const std::optional<common::Error>& error) override;

private:
    void handleUpdateSettingsRequest(const mediasync::Request& request, const std::shared_ptr<mediasync::MessageLink>& link);
    void sendUpdatedSettings();
    platform::playactivity::RevisionInformation revisionInformation();
    std::shared_ptr<PASSyncClient> strongSelf();

    platform::Queue accessSerialQueue_ = platform::Queue::serial("com.tamsor.PlayLogSyncBundle.accessQueue");
    std::unique_ptr<platform::playactivity::PlayActivityController> playActivityController_;
    std::weak_ptr<mediasync::MessageLink> messageLink_;
    // The reader of the stream being applied (on the access queue).
    std::shared_ptr<void> streamReader_;
    std::shared_ptr<mediasync::SyncClientDelegate> syncClientDelegate_;
    // The end of the last error-free apply that recorded events (on the access queue): written
    // for the paired-device endpoint once the sync completes without error.
    std::string lastRevisionVersionToken_;
    std::uint64_t lastEndRevision_ = 0;
    bool initiatedSync_ = false;
};

}  // namespace playlogsync
