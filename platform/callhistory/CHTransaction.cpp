#include "platform/callhistory/CHTransaction.h"

#include "common/archive/ArchivedArray.h"
#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"

namespace platform::callhistory {

namespace {

namespace archive = common::archive;

const archive::ClassRegistration<CHTransaction> kTransactionClass{std::string(CHTransaction::kArchiveClassName), {"NSObject"}};

}  // namespace

CHTransaction CHTransaction::initWithString(std::string_view name, common::Bytes record) {
    std::int32_t type = -1;
    if (name == "Insert") type = 0;
    else if (name == "Update") type = 1;
    else if (name == "Delete") type = 2;
    return CHTransaction(type, std::move(record));
}

common::Result<CHTransaction> CHTransaction::withCall(CHTransactionType type, const CHRecentCall& call) {
    return CHTransaction(static_cast<std::int32_t>(type), TRY(call.archivedData()));
}

std::string CHTransaction::toString(std::int32_t type) {
    switch (type) {
    case 0: return "Insert";
    case 1: return "Update";
    case 2: return "Delete";
    default: return "Unknown(" + std::to_string(type) + ")";
    }
}

void CHTransaction::encode(archive::Encoder& encoder) const {
    encoder.encodeInt32("type", type);
    encoder.encodeBytes("record", record);
}

common::Result<void> CHTransaction::decode(archive::Decoder& decoder) {
    type = TRY(decoder.decodeInt32("type"));
    record = decoder.containsKey("record") ? TRY(decoder.decodeBytes("record")) : common::Bytes{};
    return {};
}

common::Result<common::Bytes> CHTransaction::archivedDataWithError() const {
    const common::Value archived = TRY(archive::archive(*this));
    return common::plist::writeBinary(archived);
}

common::Result<CHTransaction> CHTransaction::fromArchivedData(std::span<const std::uint8_t> data) {
    const common::Value parsed = TRY(common::plist::readBinary(data));
    auto transaction = TRY(archive::unarchive<CHTransaction>(parsed, {std::string(kArchiveClassName)}));
    return *transaction;
}

const archive::ClassSet& transactionArchiveClasses() {
    static const archive::ClassSet classes{std::string(archive::kArrayClassName), std::string(CHTransaction::kArchiveClassName)};
    return classes;
}

common::Result<common::Value> archiveTransactions(const CHTransactions& transactions) {
    std::vector<archive::ObjectPtr> elements;
    for (const CHTransaction& transaction : transactions) elements.push_back(std::make_shared<CHTransaction>(transaction));
    return archive::archive(archive::ArchivedArray(archive::Mutability::Immutable, std::move(elements)));
}

common::Result<CHTransactions> unarchiveTransactions(const common::Value& archived) {
    auto array = TRY(archive::unarchive<archive::ArchivedArray>(archived, transactionArchiveClasses()));
    CHTransactions out;
    for (const auto& element : array->elements())
        if (auto* transaction = dynamic_cast<const CHTransaction*>(element.get())) out.push_back(*transaction);
    return out;
}

std::vector<DeserializedTransaction> DeserializeTransactions(const CHTransactions& transactions) {
    std::vector<DeserializedTransaction> out;
    for (const CHTransaction& transaction : transactions) {
        auto call = CHRecentCall::fromArchivedData(transaction.record);
        if (call) out.push_back({transaction.type, std::move(*call)});
    }
    return out;
}

void HandleInteractionsForDeserializedTransactions(const std::vector<DeserializedTransaction>& transactions,
                                                   InteractionProtocol& interactions) {
    for (const DeserializedTransaction& transaction : transactions) {
        if (transaction.type == static_cast<std::int32_t>(CHTransactionType::Insert))
            interactions.donateDialmereInteractionWithCall(transaction.call);
        else if (transaction.type == static_cast<std::int32_t>(CHTransactionType::Delete))
            interactions.deleteInteractionWithCall(transaction.call.uniqueId);
    }
}

}  // namespace platform::callhistory
