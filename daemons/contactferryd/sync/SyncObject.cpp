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

// The send counter's state: a phase in the high word and a 31-bit number in the low one. The
// first number of the process is drawn once and, while the receiver has not taken it, stays the
// one to send again with bit 31, so that a refused first envelope still marks a new start.
enum Phase : std::uint64_t { Fresh = 0, FirstPending = 1, FirstSent = 2, Counting = 3 };
constexpr std::uint64_t state(Phase phase, std::uint32_t number) { return (std::uint64_t{phase} << 32) | (number & kLow31); }
constexpr Phase phaseOf(std::uint64_t value) { return static_cast<Phase>(value >> 32); }
constexpr std::uint32_t numberOf(std::uint64_t value) { return static_cast<std::uint32_t>(value) & kLow31; }

// The send side's state and the receive side's last number: read-modify-write by compare and
// exchange, so concurrent envelopes never share a number.
std::atomic<std::uint64_t> sendState{state(Fresh, 0)};
std::atomic<std::uint32_t> lastReceived{kNothingYet};

std::uint32_t randomNumber() {
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

}  // namespace

double referenceDateNow() { return common::nowUnix() - kReferenceDateOffset; }

std::int32_t ABSSyncObject::sequenceNumber() {
    std::uint64_t current = sendState.load();
    for (;;) {
        const Phase phase = phaseOf(current);
        const bool first = phase == Fresh || phase == FirstPending;
        const std::uint32_t number = phase == Fresh ? randomNumber() & kLow31 : first ? numberOf(current) : (numberOf(current) + 1) & kLow31;
        if (sendState.compare_exchange_weak(current, state(first ? FirstSent : Counting, number)))
            return static_cast<std::int32_t>(first ? (number | kNothingYet) : number);
    }
}

void ABSSyncObject::oops() {
    std::uint64_t current = sendState.load();
    for (;;) {
        const Phase phase = phaseOf(current);
        if (phase == Fresh || phase == FirstPending) return;
        const std::uint64_t back = phase == FirstSent ? state(FirstPending, numberOf(current)) : state(Counting, numberOf(current) - 1);
        if (sendState.compare_exchange_weak(current, back)) return;
    }
}

void ABSSyncObject::setSequenceForTesting(std::uint32_t value) {
    sendState = value == kNothingYet ? state(Fresh, 0) : state(Counting, value);
}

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
    if (n != expected) generalLog().error("*** TRANSPORT - PACKET NUMBER OUT OF SEQUENCE. THIS IS BAD. ***");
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
