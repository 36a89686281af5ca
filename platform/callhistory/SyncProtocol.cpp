/*
 * Describes the messages of the sync interface and converts their payloads. Transactions travel as
 * an archived value, while calls for migration are archived and then written out as binary
 * property list bytes, so each direction must be undone by its own counterpart. Both ends need the
 * same selectors, argument kinds and call styles.
 */
#include "platform/callhistory/SyncProtocol.h"

#include "common/archive/ArchivedArray.h"
#include "common/archive/ClassNames.h"
#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"

namespace platform::callhistory {

namespace {

using ipc::ArgumentKind;
using ipc::CallStyle;
using ipc::ProxyArgument;

// The classes the migration archive is decoded with: the outer array and the calls in it. Another
// element class in archiveCallsForMigration() would have to be added here too.
const common::archive::ClassSet& migrationClasses() {
    static const common::archive::ClassSet classes{std::string(common::archive::kArrayClassName), std::string(CHRecentCall::kArchiveClassName)};
    return classes;
}

}  // namespace

const ipc::ProxyInterface& syncProtocol() {
    // Built once and shared. The OneWay entries carry no reply, so a sender learns nothing from
    // them about the outcome; an entry whose result matters must be WithReply. The class names for
    // the transactions argument come from transactionArchiveClasses(), which keeps the list in one
    // place.
    static const ipc::ProxyInterface interface(
        "SyncProtocol",
        {
            {std::string(kResetCallTimersSelector), {}, CallStyle::WithReply},
            {std::string(kAppendTransactionsSelector),
             {ProxyArgument(ArgumentKind::Archived,
                            std::vector<std::string>(transactionArchiveClasses().begin(), transactionArchiveClasses().end()))},
             CallStyle::OneWay},
            {std::string(kSyncSelector), {}, CallStyle::WithReply},
            {std::string(kClearSyncTokenSelector), {}, CallStyle::WithReply},
            {std::string(kMigrateCallDBSelector), {{ArgumentKind::Array}}, CallStyle::WithReply},
            {std::string(kBootUpSelector), {}, CallStyle::WithReply},
            {std::string(kMoveCallsFromTempDatabaseSelector), {}, CallStyle::OneWay},
        });
    return interface;
}

common::Result<common::Value> archiveTransactionsArgument(const CHTransactions& transactions) {
    return common::archive::withSpelledReferences(TRY(archiveTransactions(transactions)));
}

common::Result<CHTransactions> transactionsFromArgument(const common::Value& argument) { return unarchiveTransactions(argument); }

common::Result<common::Bytes> archiveCallsForMigration(const std::vector<CHRecentCall>& calls) {
    std::vector<common::archive::ObjectPtr> elements;
    // The archive's array holds shared objects, so each call is copied and the caller's vector is
    // left untouched.
    for (const CHRecentCall& call : calls) elements.push_back(std::make_shared<CHRecentCall>(call));
    const common::Value archived =
        TRY(common::archive::archive(common::archive::ArchivedArray(common::archive::Mutability::Immutable, std::move(elements))));
    return common::plist::writeBinary(archived);
}

common::Result<std::vector<CHRecentCall>> callsFromMigrationData(const common::Bytes& data) {
    const common::Value parsed = TRY(common::plist::readBinary(data));
    auto array = TRY(common::archive::unarchive<common::archive::ArchivedArray>(parsed, migrationClasses()));
    std::vector<CHRecentCall> out;
    // Keeps the archived order and passes over elements that are not calls, so the result can be
    // shorter than the array.
    for (const auto& element : array->elements())
        if (auto* call = dynamic_cast<const CHRecentCall*>(element.get())) out.push_back(*call);
    return out;
}

}  // namespace platform::callhistory
