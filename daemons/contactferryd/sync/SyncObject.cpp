#include "daemons/contactferryd/sync/SyncObject.h"

#include <atomic>
#include <random>

#include "common/core/Time.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"

namespace contactferryd {

namespace {

constexpr std::uint32_t kNothingYet = 0x80000000u;
constexpr std::uint32_t kLow31 = 0x7FFFFFFFu;
constexpr double kReferenceDateOffset = 978307200.0;

// The send side's counter and the receive side's last number: read-modify-write by compare
// and exchange, so concurrent envelopes never share a number.
std::atomic<std::uint32_t> sendCounter{kNothingYet};
std::atomic<std::uint32_t> lastReceived{kNothingYet};

std::uint32_t randomNumber() {
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

}  // namespace

double referenceDateNow() { return common::nowUnix() - kReferenceDateOffset; }

std::int32_t ABSSyncObject::sequenceNumber() {
    std::uint32_t current = sendCounter.load();
    for (;;) {
        const bool first = current == kNothingYet;
        const std::uint32_t drawn = first ? randomNumber() : 0;
        const std::uint32_t next = first ? (drawn & kLow31) : ((current + 1) & kLow31);
        if (sendCounter.compare_exchange_weak(current, next))
            return static_cast<std::int32_t>(first ? (drawn | kNothingYet) : next);
    }
}

void ABSSyncObject::oops() {
    std::uint32_t current = sendCounter.load();
    while (!sendCounter.compare_exchange_weak(current, (current - 1) & kLow31)) {
    }
}

void ABSSyncObject::setSequenceForTesting(std::uint32_t value) { sendCounter = value; }

common::Bytes sealEnvelope(contactferry::ABSPBSyncObject& envelope, std::string_view prefix) {
    const std::int32_t number = ABSSyncObject::sequenceNumber();
    envelope.setSequenceNumber(number);
    envelope.setSendTimestamp(referenceDateNow());
    const auto bits = static_cast<std::uint32_t>(number);
    generalLog().log("%{public}sS_PKT_NUM: %04x_%04x", std::string(prefix), bits >> 16, bits & 0xFFFF);
    return envelope.data();
}

ABSSyContainer::ABSSyContainer(std::span<const std::uint8_t> data, ChangeKind kind)
    : pbObject_(contactferry::ABSPBSyncObject::fromData(data)), kind_(kind) {
    if (!pbObject_) return;
    const double transit = pbObject_->hasSendTimestamp() ? referenceDateNow() - pbObject_->sendTimestamp() : -1.0;
    if (!pbObject_->hasSequenceNumber()) return;
    const std::int32_t s = pbObject_->sequenceNumber();
    const std::uint32_t n = static_cast<std::uint32_t>(s) & kLow31;
    // Either way the received number becomes the baseline: the check only logs.
    const std::uint32_t last = lastReceived.exchange(n);
    const std::uint32_t expected = (s < 0 || last == kNothingYet) ? n : ((last + 1) & kLow31);
    generalLog().log("receive R_PKT_NUM: %04x_%04x T: %f", n >> 16, static_cast<std::uint32_t>(s) & 0xFFFF, transit);
    if (n != expected) syncErrorLog().error("*** TRANSPORT - PACKET NUMBER OUT OF SEQUENCE. THIS IS BAD. ***");
}

void ABSSyContainer::resetReceivedForTesting() { lastReceived = kNothingYet; }

std::optional<common::Bytes> ABSSerializer::dataFromChange(const sync::SyncChange& change) {
    const auto* serializable = dynamic_cast<const ABSSerializable*>(&change);
    return serializable ? serializable->createProtobufWithOptions(options_) : std::nullopt;
}

std::shared_ptr<sync::SyncChange> ABSSerializer::changeFromData(const common::Bytes& data, sync::ChangeType type) {
    return std::make_shared<ABSSyContainer>(data, static_cast<ChangeKind>(type));
}

std::shared_ptr<sync::SyncChange> ABSSerializer::changeFromDataOfProtocolVersion(const common::Bytes& data, std::int64_t, sync::ChangeType) {
    return changeFromData(data, sync::ChangeType::Modify);
}

}  // namespace contactferryd
