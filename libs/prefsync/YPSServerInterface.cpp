/*
 * Describes the calls the daemon accepts, argument by argument. It also converts key sets to and
 * from the archive they travel in. One list of classes both declares the key argument and limits
 * what unarchiving admits, so the two can't drift apart.
 */
#include "libs/prefsync/YPSServerInterface.h"

#include "common/archive/ArchivedSet.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ClassNames.h"
#include "common/archive/KeyedArchive.h"

namespace prefsync {

namespace {

using platform::ipc::ArgumentKind;
using platform::ipc::CallStyle;
using platform::ipc::Presence;
using platform::ipc::ProxyArgument;

const common::archive::ClassSet& keySetClasses() {
    static const common::archive::ClassSet classes{std::string(common::archive::kSetClassName),
                                                   std::string(common::archive::kStringClassName)};
    return classes;
}

ProxyArgument keySetArgument() {
    return ProxyArgument(ArgumentKind::Archived, std::vector<std::string>(keySetClasses().begin(), keySetClasses().end()));
}

}  // namespace

// The table is built on the first call and shared afterwards. A server reads the arguments by
// position, so their order here matters: in a synchronize call the container is at index 2 and the
// cloud flag at index 4.
const platform::ipc::ProxyInterface& braskServerProtocol() {
    static const platform::ipc::ProxyInterface interface(
        "YPSBraskServerProtocol",
        {
            {std::string(kSynchronizeSelector),
             {{ArgumentKind::String}, keySetArgument(), {ArgumentKind::String, Presence::Optional},
              {ArgumentKind::String, Presence::Optional}, {ArgumentKind::Bool}},
             CallStyle::OneWay},
            {std::string(kBackupDomainSelector),
             {{ArgumentKind::String}, keySetArgument(), {ArgumentKind::String, Presence::Optional}},
             CallStyle::OneWay},
            {std::string(kBackupFileSelector), {{ArgumentKind::String}}, CallStyle::WithReply},
        });
    return interface;
}

// A failure to archive comes back as a default Value, not as an error.
common::Value archiveKeySet(const std::set<std::string>& keys) {
    std::vector<common::archive::ObjectPtr> members;
    for (const std::string& key : keys) members.push_back(std::make_shared<common::archive::ArchivedString>(key));
    auto archived = common::archive::archive(common::archive::ArchivedSet(common::archive::Mutability::Immutable, std::move(members)));
    return archived ? common::archive::withSpelledReferences(*archived) : common::Value();
}

common::Result<std::set<std::string>> unarchiveKeySet(const common::Value& archive) {
    TRY_ASSIGN(auto set, common::archive::unarchive<common::archive::ArchivedSet>(archive, keySetClasses()));
    std::set<std::string> keys;
    // The class list has to admit sets for the outer object, so the cast leaves out a member that
    // isn't a string.
    for (const auto& member : set->members())
        if (auto* text = dynamic_cast<const common::archive::ArchivedString*>(member.get())) keys.insert(text->text());
    return keys;
}

}  // namespace prefsync
