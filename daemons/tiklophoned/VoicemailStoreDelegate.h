#pragma once
// Applies the phone's changes to the recordings and the database, and tells the connected
// clients when the voicemails changed; the notifier decides which changed records are worth it.

#include <memory>

#include "daemons/tiklophoned/VoicemailBraskReplication.h"
#include "platform/telephonyremote/VoicemailRecord.h"

namespace tiklophoned {

class YPHVoicemailNotifier;

class YPHVoicemailNotifierDelegate {
public:
    virtual ~YPHVoicemailNotifierDelegate() = default;
    virtual void voicemailNotifierSendNotice(YPHVoicemailNotifier& notifier) = 0;
};

class YPHVoicemailNotifier {
public:
    explicit YPHVoicemailNotifier(std::weak_ptr<YPHVoicemailNotifierDelegate> delegate) : delegate_(std::move(delegate)) {}
    // Announces a record whose recording is present and readable at its data path.
    void processMeta(const VoicemailRef& record);
    // Announces a body whose voicemail is stored.
    void processBody(const platform::telephonyremote::TikloPhoneVoicemailBody& body);

private:
    std::weak_ptr<YPHVoicemailNotifierDelegate> delegate_;
};

class VoicemailStoreDelegate final : public SyncServiceRemoteDelegate, public YPHVoicemailNotifierDelegate {
public:
    bool syncSessionVoicemailAdded(const VoicemailRef& record) override;
    bool syncSessionVoicemailUpdated(const VoicemailRef& record) override;
    void syncSessionVoicemailDeleted(const VoicemailRef& record) override;
    void syncSessionAllObjectsDeleted() override;
    void voicemailNotifierSendNotice(YPHVoicemailNotifier&) override { notifyVoicemailSubscribers(); }
    void notifyVoicemailSubscribers();
};

}  // namespace tiklophoned
