#pragma once
// A call transaction: a type (0 insert, 1 update, 2 delete) and the keyed archive of one call
// record. Transactions travel and are stored as their own keyed archive (class
// "CHTransaction"; the record is opaque data inside it).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/callhistory/CHRecentCall.h"

namespace platform::callhistory {

enum class CHTransactionType : std::int32_t { Insert = 0, Update = 1, Delete = 2 };

class CHTransaction final : public common::archive::Archivable {
public:
    static constexpr std::string_view kArchiveClassName = "CHTransaction";

    CHTransaction() = default;
    CHTransaction(std::int32_t type, common::Bytes record) : type(type), record(std::move(record)) {}
    // From a type's name ("Insert", "Update", "Delete"; anything else is type -1) and a record.
    static CHTransaction initWithString(std::string_view name, common::Bytes record);
    static common::Result<CHTransaction> withCall(CHTransactionType type, const CHRecentCall& call);

    // "Insert", "Update", "Delete", or "Unknown(N)".
    static std::string toString(std::int32_t type);

    std::int32_t type = 0;
    common::Bytes record;

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;

    common::Result<common::Bytes> archivedDataWithError() const;
    static common::Result<CHTransaction> fromArchivedData(std::span<const std::uint8_t> data);

    friend bool operator==(const CHTransaction& a, const CHTransaction& b) { return a.type == b.type && a.record == b.record; }
};

using CHTransactions = std::vector<CHTransaction>;

// The classes an archive of transactions may name (an array of transactions).
const common::archive::ClassSet& transactionArchiveClasses();
// An array of transactions as one keyed archive (the older single-file log's form), and back.
common::Result<common::Value> archiveTransactions(const CHTransactions& transactions);
common::Result<CHTransactions> unarchiveTransactions(const common::Value& archive);

// A transaction with its record decoded; records that do not decode are left out.
struct DeserializedTransaction {
    std::int32_t type = 0;
    CHRecentCall call;
};
std::vector<DeserializedTransaction> DeserializeTransactions(const CHTransactions& transactions);

// What the helper does with the interactions of calls (the intents framework's donations).
class InteractionProtocol {
public:
    virtual ~InteractionProtocol() = default;
    virtual void donateDialmereInteractionWithCall(const CHRecentCall& call) = 0;
    virtual void deleteInteractionWithCall(const std::optional<std::string>& uniqueId) = 0;
    virtual void deleteInteractionWithCalls(const std::vector<std::string>& uniqueIds) = 0;
};

// Inserts donate their call's interaction; deletes delete it by the call's unique id;
// updates leave it.
void HandleInteractionsForDeserializedTransactions(const std::vector<DeserializedTransaction>& transactions,
                                                   InteractionProtocol& interactions);

}  // namespace platform::callhistory
