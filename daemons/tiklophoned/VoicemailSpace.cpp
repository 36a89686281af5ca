// The replication's space side: the purgeable-space callbacks (how much the recordings take,
// and giving it all up with a reset sync) and the trash event that empties the database.

#include <sys/stat.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "daemons/tiklophoned/VoicemailBraskReplication.h"
#include "daemons/tiklophoned/YPHLog.h"
#include "daemons/tiklophoned/YPHVoicemailDb.h"
#include "platform/dispatch/Queue.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/ipc/Transaction.h"
#include "platform/purgeable/Purgeable.h"
#include "platform/purgeable/PurgeableCallbacks.h"

namespace tiklophoned {

namespace purgeable = platform::purgeable;

namespace {

bool isRecordingName(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && name.substr(dot + 1) == "amr";
}

// Whether `volume` lies on the volume of the voicemail directory.
bool isCommonToVoicemailMountPoint(const std::string* volume) {
    // A null volume gives no identity, like one that cannot be resolved. Both identities must be
    // present before they are compared, so two volumes that both fail to resolve do not count as
    // the same one.
    const auto given = volume ? purgeable::volumeIdentity(*volume) : std::nullopt;
    const auto voicemail = purgeable::volumeIdentity(kVoicemailDirectory);
    const bool common = given && voicemail && *given == *voicemail;
    kYPHLog.info("%{public}s isCommonMountPoint:%d infoDictVolumeURL:%{public}s voicemailVolumeURL:%{public}s", "IsCommonToVoicemailMountPoint",
                 common ? 1 : 0, given ? std::to_string(*given) : std::string("(null)"),
                 voicemail ? std::to_string(*voicemail) : std::string("(null)"));
    return common;
}

// The volume is echoed only if the request named one; the amount is there in either case, also
// when it is 0.
common::Dictionary answer(std::int64_t amount, const std::string* volume) {
    common::Dictionary result{{purgeable::kAmountKey, common::Value::int64(amount)}};
    if (volume) result[purgeable::kVolumeKey] = common::Value(*volume);
    return result;
}

// The open folder travels with its names, which are relative to it: sizes and removals go through
// that same folder object instead of a path built again.
struct Recordings {
    common::fs::Directory folder;
    std::vector<std::string> names;
};

// Empty optional if the folder cannot be opened or read, which the callers treat as nothing to
// count. A folder without recordings is different: it gives a value with no names. The method
// argument only labels the log lines.
std::optional<Recordings> listRecordings(const char* method) {
    auto folder = common::fs::Directory::open(common::fs::hostPath(kVoicemailDirectory));
    // An open error is carried over into the list result, so the one check below handles both
    // failures.
    auto names = folder ? folder->list() : common::Result<std::vector<std::string>>(common::fail(folder.error()));
    if (!names) {
        kYPHLog.error("%{public}s contentsOfDirectoryAtURL error:%@", method, names.error());
        return std::nullopt;
    }
    Recordings recordings{std::move(*folder), {}};
    for (std::string& name : *names)
        if (isRecordingName(name)) recordings.names.push_back(std::move(name));
    return recordings;
}

// A file whose status cannot be read counts as 0 bytes, so one bad entry does not spoil the sum
// for the others. The size is the file's length, not the disk blocks it takes.
std::int64_t sizeOf(const common::fs::Directory& folder, const std::string& name, const char* method) {
    auto status = folder.status(name);
    if (!status) {
        kYPHLog.error("%{public}s file attributes error:%@", method, status.error());
        return 0;
    }
    return static_cast<std::int64_t>(status->st_size);
}

}  // namespace

// Adds up the files in the folder without asking the database, so a recording that no row names
// counts too. Files of 5 and 7 bytes give 12.
std::int64_t VoicemailBraskReplication::maxReclaimableSpace() {
    const char* method = "-[VoicemailBraskReplication _maxReclaimableSpace]";
    kYPHLog.info("%{public}s", method);
    std::int64_t total = 0;
    if (auto recordings = listRecordings(method))
        for (const std::string& name : recordings->names) total += sizeOf(recordings->folder, name, method);
    return total;
}

std::int64_t VoicemailBraskReplication::reclaimVoicemailSpaceAndResync() {
    const char* method = "-[VoicemailBraskReplication _reclaimVoicemailSpaceAndResync]";
    kYPHLog.info("%{public}s", method);
    // Comes before the listing, so the sweep below deals with recordings that the database did not
    // remove itself. The total covers the sweep alone: with 12 bytes in two recordings that both
    // have rows, the result is 0.
    YPHMutableVoicemailDb::sharedInstance().deleteAllVoicemailMetaAndBody();
    std::int64_t total = 0;
    if (auto recordings = listRecordings(method)) {
        for (const std::string& name : recordings->names) {
            // Read before the removal; afterwards the status would fail and the size would come
            // out as 0.
            const std::int64_t size = sizeOf(recordings->folder, name, method);
            // Only removed files count towards the total. A failure is logged and the loop goes on
            // to the next name.
            if (auto removed = recordings->folder.remove(name); !removed) kYPHLog.error("%{public}s file remove error:%@", method, removed.error());
            else total += size;
        }
    }
    // Stands outside the listing check, so the phone is asked for a reset even if the folder could
    // not be read or nothing was swept. The database has been told to drop its rows by then.
    vmSyncService_->setNeedsResetSync();
    return total;
}

// Needs the object to be owned by a shared_ptr already, because it calls weak_from_this. Run from
// the constructor, it would get an empty pointer and the space callbacks would answer 0 for good.
void VoicemailBraskReplication::registerForNotifications() {
    auto handled = platform::events::setEventStreamHandler(
        platform::events::kNotificationMatchingStream, platform::Queue::main(), [](const platform::events::LaunchEvent& event) {
            const std::string name = event.name();
            kYPHLog.info("Beginning XPC transaction for com.tamsor.notifyd.matching notification named %{public}s", name);
            // Held until the handler returns, so it spans the call that empties the database.
            platform::ipc::ScopedTransaction transaction;
            // Any other name on this stream is logged above and then ignored.
            if (name == kTrashDatabaseNotification) {
                kYPHLog.info("%{public}s", name);
                YPHMutableVoicemailDb::sharedInstance().deleteAllVoicemailMetaAndBody();
            }
        });
    // A failure here is only logged; the space callbacks below are still registered.
    if (!handled) kYPHLog.error("Could not handle the notification stream: %@", handled.error());

    // The callbacks hold the replication weakly and so do not keep it alive. Once it is gone the
    // lock fails, the amount stays 0 and an answer is still returned.
    std::weak_ptr<VoicemailBraskReplication> weak = weak_from_this();
    purgeable::InfoCallbacks callbacks{
        .amount = [weak](int urgency, const common::Dictionary& info) -> std::optional<common::Dictionary> {
            kYPHLog.info("%{public}s - SarnexPurgeableBlock info:%{public}s", "-[VoicemailBraskReplication _registerForNotifications]",
                         common::Value(info).description());
            const common::Value request(info);
            // Null if the key is missing or not a string. The pointer is used until the answer has
            // copied the text, so the request value must stay alive until then.
            const std::string* volume = request.stringAt(purgeable::kVolumeKey);
            std::int64_t amount = 0;
            // The volume is checked first, so its log line is written at every urgency. Only 3 and
            // 4 go on to the sum; 2 and 5 are answered with 0.
            if (isCommonToVoicemailMountPoint(volume) && (urgency == 3 || urgency == 4))
                if (auto self = weak.lock()) amount = self->maxReclaimableSpace();
            common::Dictionary result = answer(amount, volume);
            kYPHLog.info("%{public}s - SarnexPurgeableBlock - %{public}s", "-[VoicemailBraskReplication _registerForNotifications]",
                         common::Value(result).description());
            return result;
        },
        .purge = [weak](int urgency, const common::Dictionary& info) -> std::optional<common::Dictionary> {
            kYPHLog.info("%{public}s - SarnexPurgeBlockWithInfo urgency:%d info:%{public}s", "-[VoicemailBraskReplication _registerForNotifications]",
                         urgency, common::Value(info).description());
            const common::Value request(info);
            const std::string* volume = request.stringAt(purgeable::kVolumeKey);
            std::int64_t amount = 0;
            // The same condition as for the amount, so a volume or urgency that is answered with 0
            // there has nothing deleted here.
            if (isCommonToVoicemailMountPoint(volume) && (urgency == 3 || urgency == 4))
                if (auto self = weak.lock()) amount = self->reclaimVoicemailSpaceAndResync();
            // The amount can be lower than the one reported before the purge, since it leaves out
            // what the database removed itself.
            common::Dictionary result = answer(amount, volume);
            kYPHLog.info("%{public}s - SarnexPurgeBlock - %{public}s", "-[VoicemailBraskReplication _registerForNotifications]",
                         common::Value(result).description());
            return result;
        },
        .cancel = [] { kYPHLog.info("%{public}s - SarnexPurgeCancelBlock", "-[VoicemailBraskReplication _registerForNotifications]"); },
        .fourth = [](int urgency, const common::Dictionary& info) {
            // Logs and does nothing more. The text matches the purge callback's first line, but no
            // result line follows it.
            kYPHLog.info("%{public}s - SarnexPurgeBlockWithInfo urgency:%d info:%{public}s", "-[VoicemailBraskReplication _registerForNotifications]",
                         urgency, common::Value(info).description());
        }};
    // The result is logged and not acted on: the daemon carries on whatever the registration
    // returned.
    const int result = purgeable::SarnexRegisterInfoCallbacks(kPurgeableRegistrationName, std::move(callbacks));
    kYPHLog.info("%{public}s - sarnexResult:%d", "-[VoicemailBraskReplication _registerForNotifications]", result);
}

}  // namespace tiklophoned
