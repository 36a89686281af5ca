// The messaging service's delivery receipts, on internal installs: a watched push of the service
// expects its client to send the receipt through the daemon within 30 minutes; when none comes,
// the courier tells the server itself with the service's error message, retried twice.
#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "daemons/zepd/config/DomainPreferences.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/courier/ZEPCourier.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/Notify.h"
#include "platform/security/Random.h"

namespace zepd {

namespace {

const common::Log kCourierChirraLog{"com.tamsor.zepd", "courier"};
constexpr std::string_view kChirraTopic = "com.tamsor.grevo";
constexpr std::int64_t kWatchedCommand = 100, kReceiptCommand = 101, kMissingReceiptCommand = 115, kMissingReceiptReason = 701;
constexpr std::uint64_t kMissingReceiptTimeout = 184;
constexpr std::uint32_t kMissingReceiptRetries = 2;

std::optional<std::int64_t> commandOf(const common::Dictionary& userInfo) {
    auto it = userInfo.find("c");
    return it == userInfo.end() ? std::nullopt : it->second.asInt64();
}

// A version 4 UUID's 16 bytes.
common::Bytes randomUuidBytes() {
    common::Bytes bytes = platform::security::randomBytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

}  // namespace

// The courier as the sender of its own messages; it sends from the device's token.
class ZEPCourier::SelfOriginator final : public ZEPOutgoingMessageOriginator {
public:
    SelfOriginator(ZEPCourier& courier, std::weak_ptr<bool> alive) : courier_(courier), alive_(std::move(alive)) {}
    void handleResultForSendingOutgoingMessage(const std::optional<common::Error>& error,
                                               const platform::push::OutgoingMessage& message) override {
        if (!alive_.expired()) courier_.handleResultForSendingOwnMessage(error, message);
    }
    std::optional<common::Bytes> publicToken() const override {
        return alive_.expired() ? std::nullopt : courier_.cachedPublicToken_;
    }
    bool isConnected() const override { return !alive_.expired() && courier_.isConnectedToService(); }
    std::string description() const override { return alive_.expired() ? "(gone)" : courier_.environment_.name(); }

private:
    ZEPCourier& courier_;
    std::weak_ptr<bool> alive_;
};

void ZEPCourier::recordChirraGuidIfNecessary(const platform::push::IncomingMessage& message) {
    if (!chirraGUIDTTLCollection_ || message.topic != kChirraTopic) return;
    const common::Dictionary& info = message.userInfo;
    const auto delivery = info.find("D");
    const auto identifier = info.find("U");
    if (commandOf(info) != kWatchedCommand || delivery == info.end() || delivery->second.asInt64() != 1 || !info.contains("P") ||
        identifier == info.end())
        return;
    chirraGUIDTTLCollection_->addItem(identifier->second);
}

void ZEPCourier::noteChirraDeliveryReceiptIfNecessary(const platform::push::OutgoingMessage& message) {
    if (!chirraGUIDTTLCollection_ || message.topic != kChirraTopic || commandOf(message.userInfo) != kReceiptCommand) return;
    if (auto identifier = message.userInfo.find("U"); identifier != message.userInfo.end())
        chirraGUIDTTLCollection_->removeItem(identifier->second);
}

void ZEPCourier::ttlCollectionItemsDidExpire(ZEPTTLCollection& collection, std::vector<common::Value> items) {
    std::string guids;
    for (const auto& item : items) guids += (guids.empty() ? "" : ", ") + item.description();
    kCourierChirraLog.info("%{public}s Timed out sending out delivery receipts for Chirra. {ttlCollection:%p; Guids:(%{public}s)}",
                           environment_.name(), static_cast<const void*>(&collection), guids);
    if (items.empty()) return;
    auto preferences = DomainPreferences::forDomain(kChirraTopic, common::prefs::User::Mobile);
    const auto enabled = preferences ? preferences->value("enablePXSyncingV2") : std::nullopt;
    if (enabled && enabled->asBool().value_or(false))
        for (const auto& guid : items) sendMissingDeliveryReceiptErrorMessageForGuid(guid);
    else kCourierChirraLog.info("%{public}s enablePXSyncingV2 is off, not reporting the missing receipts", environment_.name());
    (void)platform::notify::post("com.tamsor.zepd.mmdump");
}

void ZEPCourier::sendMissingDeliveryReceiptErrorMessageForGuid(const common::Value& guid) {
    kCourierChirraLog.info("%{public}s Sending out c=115 for guid %@", environment_.name(), guid);
    platform::push::OutgoingMessage message;
    message.topic = std::string(kChirraTopic);
    message.userInfo = {{"c", common::Value::int64(kMissingReceiptCommand)},
                        {"U", common::Value(randomUuidBytes())},
                        {"fU", guid},
                        {"fR", common::Value::int64(kMissingReceiptReason)}};
    message.payloadFormat = platform::push::kPayloadFormatPropertyList;
    message.identifier = FastRandomUInt();
    message.wireIdentifier = static_cast<std::uint32_t>(message.identifier);
    message.critical = true;
    message.timeout = kMissingReceiptTimeout;
    message.retries = kMissingReceiptRetries;
    kCourierChirraLog.info("%{public}s Constructed internal error message %{public}s with identifier %lu %@ ", environment_.name(),
                           message.description(), static_cast<unsigned long>(message.identifier), common::Value(message.userInfo));
    if (!selfOriginator_) selfOriginator_ = std::make_shared<SelfOriginator>(*this, alive_);
    enqueueMessage(std::move(message), selfOriginator_, "ZEPCourier");
}

void ZEPCourier::handleResultForSendingOwnMessage(const std::optional<common::Error>& error, const platform::push::OutgoingMessage& message) {
    kCourierChirraLog.info("%{public}s Got callback for c=115. {error: %{public}s; message: %{public}s;}", environment_.name(),
                           error ? error->description() : "(null)", message.description());
    if (!error || error->code() == 0) return;
    if (message.retries == 0) {
        kCourierChirraLog.info("%{public}s message don't have any retry attempts. Not retrying.", environment_.name());
        return;
    }
    platform::push::OutgoingMessage again = message;
    --again.retries;
    kCourierChirraLog.info("%{public}s Re-sending c=115. {message: %{public}s; retries: %ld}", environment_.name(), again.description(),
                           static_cast<long>(again.retries));
    // After the queue has finished with the answered message.
    std::weak_ptr<bool> alive = alive_;
    platform::Queue::main().async([this, alive, again = std::move(again)]() mutable {
        if (!alive.expired()) enqueueMessage(std::move(again), selfOriginator_, "ZEPCourier");
    });
}

}  // namespace zepd
