#include "daemons/tiklotimekitd/YTKDMessageList.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

constexpr std::string_view kType = "message-type";
constexpr std::string_view kFaceUUID = "face-uuid";
constexpr std::string_view kClientID = "complicaiton-clientID";  // spelled so in stored lists
constexpr std::string_view kFamily = "complication-family";
constexpr std::string_view kPayloadID = "payload-id";

const common::Log& syncLog() { return clockface::logFor(clockface::LogDomain::Sync); }

// Made whenever asked for, so a folder removed under the daemon comes back.
std::string made(std::string devicePath) {
    (void)common::fs::makeDirectories(common::fs::hostPath(devicePath));
    return devicePath;
}

std::string payloadPath(const std::string& payloadID) { return YTKDSyncPayloadDirectory() + "/" + payloadID + ".data"; }

const common::Value* field(const common::Dictionary& dictionary, std::string_view key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

std::optional<common::Uuid> faceUUIDOf(const common::Dictionary& dictionary) {
    const common::Value* text = field(dictionary, kFaceUUID);
    return text && text->string() ? common::Uuid::parse(*text->string()) : std::nullopt;
}

bool sameValue(const common::Dictionary& a, const common::Dictionary& b, std::string_view key) {
    const common::Value* x = field(a, key);
    const common::Value* y = field(b, key);
    if (!x || !y) return !x && !y;
    return *x == *y;
}

bool sameFace(const common::Dictionary& a, const common::Dictionary& b) { return faceUUIDOf(a) == faceUUIDOf(b); }

// Whether `queued` is obsolete once `added` is queued.
bool madeObsolete(const common::Dictionary& queued, const common::Dictionary& added) {
    auto type = static_cast<YTKDSyncMessageType>(field(added, kType)->asInt64().value_or(-1));
    switch (type) {
    case YTKDSyncMessageType::AddFace:
    case YTKDSyncMessageType::RemoveFace: return sameFace(queued, added);
    case YTKDSyncMessageType::UpdateFaceConfiguration:
    case YTKDSyncMessageType::UpdateFaceResourceDirectory: return sameFace(queued, added) && sameValue(queued, added, kType);
    case YTKDSyncMessageType::SelectedFace:
    case YTKDSyncMessageType::FaceOrder: return sameValue(queued, added, kType);
    case YTKDSyncMessageType::ComplicationSampleData:
    case YTKDSyncMessageType::RemoveComplication: return sameValue(queued, added, kClientID);
    case YTKDSyncMessageType::ComplicationSampleTemplate: return sameValue(queued, added, kClientID) && sameValue(queued, added, kFamily);
    case YTKDSyncMessageType::UpgradeFace: return false;
    case YTKDSyncMessageType::Reset: break;
    }
    return true;
}

// Why the stored list cannot be taken, or none.
std::optional<std::string> invalidListReason(const common::Array& list) {
    for (const common::Value& element : list) {
        const common::Dictionary* dictionary = element.dictionary();
        if (!dictionary) return "expected an array of dictionaries";
        const common::Value* type = field(*dictionary, kType);
        if (!type) return "missing value for key '" + std::string(kType) + "'";
        if (!type->isNumber() || !type->asInt64()) return "expected a number for key '" + std::string(kType) + "'";
        for (std::string_view key : {kFaceUUID, kClientID, kPayloadID}) {
            const common::Value* value = field(*dictionary, key);
            if (value && !value->string()) return "expected a string for key '" + std::string(key) + "'";
        }
        // Payload names become file names: only UUID texts are taken.
        if (const common::Value* id = field(*dictionary, kPayloadID); id && !common::Uuid::parse(*id->string()))
            return "invalid payload identifier: " + *id->string();
        if (const common::Value* family = field(*dictionary, kFamily); family && (!family->isNumber() || !family->asInt64()))
            return "expected a number for key '" + std::string(kFamily) + "'";
    }
    return std::nullopt;
}

}  // namespace

std::string YTKDSyncDirectory() { return made(std::string(clockface::kHomeDirectory) + "/Sync"); }

std::string YTKDSyncDeviceDirectory(const std::optional<common::Uuid>& device) {
    return made(YTKDSyncDirectory() + "/" + (device ? device->string() : "Global"));
}

std::string YTKDSyncPayloadDirectory() { return made(YTKDSyncDirectory() + "/MessagePayloads"); }

std::optional<YTKDSyncMessage> YTKDMessageListEnumerator::nextObject() {
    if (index_ >= list_.count()) return std::nullopt;
    return list_.messageAtIndex(index_++);
}

YTKDMessageList::YTKDMessageList(std::optional<std::string> persistencePath) : persistencePath_(std::move(persistencePath)) {
    if (!persistencePath_) return;
    auto stored = common::plist::readFile(common::fs::hostPath(*persistencePath_));
    if (!stored || !stored->array()) return;
    if (auto reason = invalidListReason(*stored->array())) {
        syncLog().error("unable to read message list at path %{public}s: %{public}s", *persistencePath_, *reason);
        return;
    }
    dictionaries_ = *stored->array();
}

void YTKDMessageList::enqueueMessage(const YTKDSyncMessage& message) {
    syncLog().log("message list enqueue message %@", message);
    common::Dictionary dictionary{{std::string(kType), common::Value::int64(message.messageType)}};
    if (message.faceUUID) dictionary[std::string(kFaceUUID)] = message.faceUUID->string();
    if (message.complicationClientID) dictionary[std::string(kClientID)] = *message.complicationClientID;
    if (message.complicationFamily) dictionary[std::string(kFamily)] = common::Value::int64(*message.complicationFamily);
    if (message.payloadData) {
        std::string payloadID = common::Uuid::random().string();
        (void)common::fs::writeFileAtomically(common::fs::hostPath(payloadPath(payloadID)), *message.payloadData, 0600);
        dictionary[std::string(kPayloadID)] = payloadID;
    }
    enqueueMessageDict(std::move(dictionary));
    save();
}

void YTKDMessageList::enqueueMessageDict(common::Dictionary dictionary) {
    if (!coalescingSuspended_) pruneMessagesMadeObsoleteBy(dictionary);
    dictionaries_.emplace_back(std::move(dictionary));
}

void YTKDMessageList::pruneMessagesMadeObsoleteBy(const common::Dictionary& added) {
    common::Array kept;
    for (std::size_t i = 0; i < dictionaries_.size(); ++i) {
        const common::Dictionary& queued = *dictionaries_[i].dictionary();
        if (!madeObsolete(queued, added)) {
            kept.push_back(std::move(dictionaries_[i]));
            continue;
        }
        syncLog().log("Pruning enqueued message made obsolete by new message. Pruned message: %@", messageAtIndex(i));
        removePayloadOf(queued);
    }
    dictionaries_ = std::move(kept);
}

std::optional<YTKDSyncMessage> YTKDMessageList::messageAtIndex(std::size_t index) const {
    if (index >= dictionaries_.size()) return std::nullopt;
    const common::Dictionary& dictionary = *dictionaries_[index].dictionary();
    YTKDSyncMessage message = YTKDSyncMessage::messageOfType(field(dictionary, kType)->asInt64().value_or(-1));
    message.faceUUID = faceUUIDOf(dictionary);
    if (const common::Value* client = field(dictionary, kClientID)) message.complicationClientID = *client->string();
    if (const common::Value* family = field(dictionary, kFamily)) message.complicationFamily = family->asInt64();
    if (const common::Value* id = field(dictionary, kPayloadID))
        if (auto bytes = common::fs::readFile(common::fs::hostPath(payloadPath(*id->string())))) message.payloadData = std::move(*bytes);
    return message;
}

std::optional<YTKDSyncMessage> YTKDMessageList::firstMessage() const { return messageAtIndex(0); }

void YTKDMessageList::dequeueFirstMessage() {
    if (dictionaries_.empty()) return;
    clearMessageCount(1);
}

void YTKDMessageList::clearMessageCount(std::size_t n) {
    n = std::min(n, dictionaries_.size());
    for (std::size_t i = 0; i < n; ++i) removePayloadOf(*dictionaries_[i].dictionary());
    dictionaries_.erase(dictionaries_.begin(), dictionaries_.begin() + static_cast<std::ptrdiff_t>(n));
    save();
}

void YTKDMessageList::resumeCoalescing() {
    coalescingSuspended_ = false;
    common::Array queued = std::move(dictionaries_);
    dictionaries_.clear();
    for (common::Value& dictionary : queued) enqueueMessageDict(std::move(*dictionary.dictionary()));
    save();
}

void YTKDMessageList::removePayloadOf(const common::Dictionary& dictionary) const {
    const common::Value* id = field(dictionary, kPayloadID);
    if (!id) return;
    std::error_code ec;
    std::filesystem::remove(common::fs::hostPath(payloadPath(*id->string())), ec);
}

void YTKDMessageList::save() const {
    if (!persistencePath_) return;
    if (auto bytes = common::plist::writeXml(common::Value(dictionaries_)))
        (void)common::fs::writeFileAtomically(common::fs::hostPath(*persistencePath_), *bytes, 0600);
}

YTKDStoreStatus::YTKDStoreStatus(std::string persistencePath) : persistencePath_(std::move(persistencePath)) {
    auto stored = common::plist::readFile(common::fs::hostPath(persistencePath_));
    if (!stored || !stored->dictionary()) return;
    for (std::string_view key : {std::string_view("needs-reset-sync"), std::string_view("sequence-id")}) {
        const common::Value* value = field(*stored->dictionary(), key);
        if (value && !value->isNumber() && !value->isBool()) {
            syncLog().log("Unable to read store status at path %{public}s: %{public}s", persistencePath_,
                          "expected a number for key '" + std::string(key) + "'");
            return;
        }
    }
    status_ = *stored->dictionary();
}

bool YTKDStoreStatus::needsResetSync() const {
    const common::Value* value = field(status_, "needs-reset-sync");
    if (!value) return false;
    if (value->isBool()) return value->asBool().value_or(false);
    return value->asInt64().value_or(0) != 0;
}

void YTKDStoreStatus::setNeedsResetSync(bool needed) {
    status_["needs-reset-sync"] = needed;
    save();
}

std::optional<std::int64_t> YTKDStoreStatus::seqId() const {
    const common::Value* value = field(status_, "sequence-id");
    return value && !value->isBool() ? value->asInt64() : std::nullopt;
}

void YTKDStoreStatus::setSeqId(std::optional<std::int64_t> seqId) {
    if (seqId) status_["sequence-id"] = common::Value::int64(*seqId);
    else status_.erase("sequence-id");
    save();
}

void YTKDStoreStatus::save() const {
    if (auto bytes = common::plist::writeXml(common::Value(status_)))
        (void)common::fs::writeFileAtomically(common::fs::hostPath(persistencePath_), *bytes, 0600);
}

}  // namespace tiklotimekitd
