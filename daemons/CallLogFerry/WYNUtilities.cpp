#include "daemons/CallLogFerry/WYNUtilities.h"

#include "common/log/Log.h"

namespace calllogferry {

namespace ch = platform::callhistory;

namespace {

const common::Log kUtilitiesLog{"com.tamsor.callhistory", "WYNUtilities"};

std::optional<common::Uuid> parsedUuid(const std::optional<std::string>& text) {
    return text ? common::Uuid::parse(*text) : std::nullopt;
}

std::optional<std::string> uuidString(const std::optional<common::Uuid>& uuid) {
    return uuid ? std::optional<std::string>(uuid->string()) : std::nullopt;
}

ch::CHHandleType databaseType(std::int64_t type) {
    return type >= 1 && type <= 3 ? static_cast<ch::CHHandleType>(type) : ch::CHHandleType::Unknown;
}

}  // namespace

std::shared_ptr<calllog::CHHandlePb> handleWithType(calllog::CHHandlePbType type, std::optional<std::string> value,
                                                   std::optional<std::string> normalizedValue) {
    auto message = std::make_shared<calllog::CHHandlePb>();
    message->setType(type);
    message->setValue(std::move(value));
    message->setNormalizedValue(std::move(normalizedValue));
    return message;
}

std::shared_ptr<calllog::CHHandlePb> handleWithCHHandle(const std::optional<ch::CHHandle>& handle) {
    if (!handle) return nullptr;
    const auto type = static_cast<std::int32_t>(databaseType(static_cast<std::int32_t>(handle->type)));
    return handleWithType(static_cast<calllog::CHHandlePbType>(type), handle->value, handle->normalizedValue);
}

std::optional<ch::CHHandle> chHandle(const calllog::CHHandlePb& message) {
    if (!message.value()) return std::nullopt;
    return ch::CHHandle(databaseType(static_cast<std::int32_t>(message.type())), *message.value(), message.normalizedValue());
}

std::optional<common::Uuid> localParticipantUUID(const calllog::CHRecentCallPb& call) { return parsedUuid(call.localParticipantUUIDString()); }

void setLocalParticipantUUID(calllog::CHRecentCallPb& call, const std::optional<common::Uuid>& uuid) {
    call.setLocalParticipantUUIDString(uuidString(uuid));
}

std::optional<common::Uuid> outgoingLocalParticipantUUID(const calllog::CHRecentCallPb& call) {
    return parsedUuid(call.outgoingLocalParticipantUUIDString());
}

void setOutgoingLocalParticipantUUID(calllog::CHRecentCallPb& call, const std::optional<common::Uuid>& uuid) {
    call.setOutgoingLocalParticipantUUIDString(uuidString(uuid));
}

std::set<ch::CHHandle> chRemoteParticipantHandles(const calllog::CHRecentCallPb& call) {
    std::set<ch::CHHandle> out;
    if (const auto& list = call.remoteParticipantHandles())
        for (const auto& message : *list)
            if (message)
                if (auto handle = chHandle(*message)) out.insert(std::move(*handle));
    return out;
}

void setChRemoteParticipantHandles(calllog::CHRecentCallPb& call, const std::set<ch::CHHandle>& handles) {
    std::vector<std::shared_ptr<calllog::CHHandlePb>> list;
    for (const ch::CHHandle& handle : handles) list.push_back(handleWithCHHandle(handle));
    call.setRemoteParticipantHandles(std::move(list));
}

std::shared_ptr<calllog::TransactionsPb> TransactionsPbFromTransactions(const ch::CHTransactions& transactions) {
    auto batch = std::make_shared<calllog::TransactionsPb>();
    for (const ch::CHTransaction& transaction : transactions) {
        auto record = ch::CHRecentCall::fromArchivedData(transaction.record);
        if (!record) {
            kUtilitiesLog.error("Leaving out a %{public}s transaction whose record does not decode: %@",
                                ch::CHTransaction::toString(transaction.type), record.error());
            continue;
        }
        auto call = std::make_shared<calllog::CHRecentCallPb>();
        call->setCallerId(record->callerId);
        call->setUniqueId(record->uniqueId);
        call->setDevicePhoneId(record->devicePhoneId);
        call->setDuration(record->duration);
        call->setBytesOfDataUsed(static_cast<float>(static_cast<std::int64_t>(record->bytesOfDataUsed.value_or(0))));
        call->setCallStatus(record->callStatus);
        call->setCallType(record->callType);
        call->setIsoCountryCode(record->isoCountryCode);
        call->setTransaction(ch::CHTransaction::toString(transaction.type));
        call->setDate(record->date.value_or(0));
        call->setCallerIdLocation(record->callerIdLocation);
        call->setCallCategory(record->callCategory);
        call->setServiceProvider(record->serviceProvider);
        call->setHandleType(record->handleType);
        setLocalParticipantUUID(*call, record->localParticipantUUID);
        setOutgoingLocalParticipantUUID(*call, record->outgoingLocalParticipantUUID);
        setChRemoteParticipantHandles(*call, record->remoteParticipantHandles);
        if (record->timeToEstablish) call->setTimeToEstablish(*record->timeToEstablish);
        // The read state travels too: without it every update from the other device would
        // mark a seen call unseen.
        call->setRead(record->read);
        batch->addCalls(std::move(call));
    }
    return batch;
}

ch::CHTransactions TransactionsFromTransactionsPb(const calllog::TransactionsPb& batch) {
    kUtilitiesLog.debug("Converting %lu calls", static_cast<unsigned long>(batch.callsCount()));
    ch::CHTransactions out;
    if (!batch.calls()) return out;
    for (const auto& message : *batch.calls()) {
        if (!message) continue;
        ch::CHRecentCall record;
        record.callerId = message->callerId();
        record.uniqueId = message->uniqueId();
        record.devicePhoneId = message->devicePhoneId();
        record.duration = message->duration();
        record.bytesOfDataUsed = static_cast<double>(message->bytesOfDataUsed());
        record.callStatus = message->callStatus();
        record.callType = message->callType();
        record.isoCountryCode = message->isoCountryCode();
        record.callerIdLocation = message->callerIdLocation();
        record.callCategory = message->callCategory();
        record.serviceProvider = message->serviceProvider();
        record.date = message->date();
        record.localParticipantUUID = localParticipantUUID(*message);
        record.outgoingLocalParticipantUUID = outgoingLocalParticipantUUID(*message);
        record.remoteParticipantHandles = chRemoteParticipantHandles(*message);
        record.handleType = message->hasHandleType() ? message->handleType()
                                                     : static_cast<std::uint32_t>(ch::CHHandle::handleTypeForValue(record.callerId.value_or("")));
        if (message->timeToEstablish() != 0.0) record.timeToEstablish = message->timeToEstablish();
        record.read = message->read();
        auto archived = record.archivedData();
        if (!archived) continue;
        out.push_back(ch::CHTransaction::initWithString(message->transaction().value_or(""), std::move(*archived)));
    }
    return out;
}

}  // namespace calllogferry
