#pragma once
// The conversions between the call history database's transactions and the batch message
// `TransactionsPb` the helper exchanges with the phone, and the handle and UUID helpers of the
// call messages.

#include <memory>
#include <optional>
#include <set>

#include "libs/messages/calllog/CallRecordMessages.msg.h"
#include "platform/callhistory/CHTransaction.h"

namespace calllogferry {

std::shared_ptr<calllog::CHHandlePb> handleWithType(calllog::CHHandlePbType type, std::optional<std::string> value,
                                                   std::optional<std::string> normalizedValue);
std::shared_ptr<calllog::CHHandlePb> handleWithCHHandle(const std::optional<platform::callhistory::CHHandle>& handle);
std::optional<platform::callhistory::CHHandle> chHandle(const calllog::CHHandlePb& message);

std::optional<common::Uuid> localParticipantUUID(const calllog::CHRecentCallPb& call);
void setLocalParticipantUUID(calllog::CHRecentCallPb& call, const std::optional<common::Uuid>& uuid);
std::optional<common::Uuid> outgoingLocalParticipantUUID(const calllog::CHRecentCallPb& call);
void setOutgoingLocalParticipantUUID(calllog::CHRecentCallPb& call, const std::optional<common::Uuid>& uuid);
// Handle messages without a value have no database handle and are left out.
std::set<platform::callhistory::CHHandle> chRemoteParticipantHandles(const calllog::CHRecentCallPb& call);
void setChRemoteParticipantHandles(calllog::CHRecentCallPb& call, const std::set<platform::callhistory::CHHandle>& handles);

// Transactions whose record does not decode are left out (a message without a record's data
// would reach the phone as an empty call).
std::shared_ptr<calllog::TransactionsPb> TransactionsPbFromTransactions(const platform::callhistory::CHTransactions& transactions);
platform::callhistory::CHTransactions TransactionsFromTransactionsPb(const calllog::TransactionsPb& batch);

}  // namespace calllogferry
