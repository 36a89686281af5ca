#include "daemons/tiklophoned/VoicemailStoreDelegate.h"

#include <fcntl.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "daemons/tiklophoned/TikloPhoneDaemon.h"
#include "daemons/tiklophoned/YPHLog.h"
#include "daemons/tiklophoned/YPHVoicemailDb.h"

namespace tiklophoned {

namespace tr = platform::telephonyremote;

namespace {

// Writes the body's recording to the wrist's own path of its number: false when it could not.
bool writeRecording(const tr::TikloPhoneVoicemailBody& body) {
    const std::string name = std::to_string(body.voicemailNumber) + ".amr";
    auto folder = common::fs::Directory::open(common::fs::hostPath(kVoicemailDirectory), common::fs::Directory::Create::Yes);
    auto written = folder ? folder->writeFileAtomically(name, body.voicemailRecording, 0644) : common::Result<void>(common::fail(folder.error()));
    if (!written) kYPHLog.error("failed to write the recording of voicemail %lld: %@", static_cast<long long>(body.voicemailNumber), written.error());
    return static_cast<bool>(written);
}

bool readableBeneathVoicemailDirectory(const std::string& devicePath) {
    constexpr std::string_view kPrefix = kVoicemailDirectory;
    if (!devicePath.starts_with(kPrefix) || devicePath.size() == kPrefix.size()) return false;
    auto folder = common::fs::Directory::open(common::fs::hostPath(kVoicemailDirectory));
    return folder && folder->openFile(devicePath.substr(kPrefix.size()), O_RDONLY | O_NOFOLLOW).has_value();
}

// The stored row a change from the phone names: by identifier, else by number.
VoicemailRef storedRecord(const VoicemailRef& record) {
    auto& db = YPHMutableVoicemailDb::sharedInstance();
    for (std::int64_t key : {record->identifier, record->voicemailNumber})
        if (key >= 0 && key <= UINT32_MAX)
            if (auto stored = db.getById(static_cast<std::uint32_t>(key))) return stored;
    return nullptr;
}

}  // namespace

void YPHVoicemailNotifier::processMeta(const VoicemailRef& record) {
    if (!(record->flags & tr::kVoicemailFlagRecordingPresent) || !readableBeneathVoicemailDirectory(record->dataPath)) return;
    if (auto delegate = delegate_.lock()) delegate->voicemailNotifierSendNotice(*this);
}

void YPHVoicemailNotifier::processBody(const tr::TikloPhoneVoicemailBody& body) {
    if (body.voicemailNumber < 0 || body.voicemailNumber > UINT32_MAX) return;
    if (!YPHMutableVoicemailDb::sharedInstance().getById(static_cast<std::uint32_t>(body.voicemailNumber))) return;
    if (auto delegate = delegate_.lock()) delegate->voicemailNotifierSendNotice(*this);
}

bool VoicemailStoreDelegate::syncSessionVoicemailAdded(const VoicemailRef& record) {
    kYPHLog.info("VoicemailMeta insert %s", record->voicemailDescription());
    // The row names the wrist's own recording, whatever path the phone keeps it under.
    record->dataPath = recordingPathForNumber(record->voicemailBody ? record->voicemailBody->voicemailNumber : record->voicemailNumber);
    if (record->voicemailBody && !writeRecording(*record->voicemailBody)) return false;
    YPHMutableVoicemailDb::sharedInstance().insertVoicemail(record);
    TikloPhoneDaemon::shared().notifier().processMeta(record);
    return true;
}

bool VoicemailStoreDelegate::syncSessionVoicemailUpdated(const VoicemailRef& record) {
    kYPHLog.info("VoicemailMeta update %s", record->voicemailDescription());
    if (record->voicemailBody && !writeRecording(*record->voicemailBody)) return false;
    auto& db = YPHMutableVoicemailDb::sharedInstance();
    db.updateVoicemail(record);
    // The update keeps the stored path; the notifier and the trash look there.
    if (auto stored = storedRecord(record)) record->dataPath = stored->dataPath;
    else record->dataPath.clear();
    TikloPhoneDaemon::shared().notifier().processMeta(record);
    if (record->flags & tr::kVoicemailFlagTrashed) db.markAsTrash(record);
    return true;
}

void VoicemailStoreDelegate::syncSessionVoicemailDeleted(const VoicemailRef& record) {
    kYPHLog.info("VoicemailMeta delete %s", record->voicemailDescription());
    // The recording removed is the stored row's; a record the wrist does not hold removes a file
    // only beneath the voicemail directory.
    if (auto stored = storedRecord(record)) record->dataPath = stored->dataPath;
    YPHMutableVoicemailDb::sharedInstance().markAsTrash(record);
    notifyVoicemailSubscribers();
}

void VoicemailStoreDelegate::syncSessionAllObjectsDeleted() {
    kYPHLog.info("%{public}s", "-[VoicemailStoreDelegate syncSessionAllObjectsDeleted]");
    YPHMutableVoicemailDb::sharedInstance().deleteAllVoicemailMetaAndBody();
}

void VoicemailStoreDelegate::notifyVoicemailSubscribers() {
    TikloPhoneDaemon::shared().subscribers().sendMessageToPeers(
        common::Value(common::Dictionary{{"request_type", common::Value("vmdbDidChange")}}));
}

}  // namespace tiklophoned
