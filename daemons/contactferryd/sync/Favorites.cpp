#include "daemons/contactferryd/sync/Favorites.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/sync/DatabaseFileManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/notify/Notify.h"

namespace contactferryd {

namespace {

constexpr auto kLookupWait = std::chrono::seconds(30);
constexpr std::string_view kZeroDatabaseUUID = "00000000-0000-0000-0000-000000000000";

std::optional<std::int64_t> integerAt(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : it->second.asInt64();
}

std::optional<std::string> textAt(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it != d.end() && it->second.string() ? std::optional<std::string>(*it->second.string()) : std::nullopt;
}

std::optional<common::Array> readList(const std::optional<std::string>& devicePath) {
    if (!devicePath) return std::nullopt;
    auto value = common::plist::readFile(common::fs::hostPath(*devicePath));
    if (!value || !value->array()) return std::nullopt;
    return *value->array();
}

void writeList(const std::optional<std::string>& devicePath, const common::Array& list) {
    if (!devicePath) return;
    auto bytes = common::plist::writeBinary(common::Value(list));
    if (bytes) (void)common::fs::writeFileAtomically(common::fs::hostPath(*devicePath), *bytes, 0644);
}

void removeFile(const std::optional<std::string>& devicePath) {
    if (!devicePath) return;
    std::error_code ignored;
    std::filesystem::remove(common::fs::hostPath(*devicePath), ignored);
}

// A store lookup on the interface's queue, waited for at most 30 seconds.
template <class T>
std::optional<T> lookUp(ABSContactsInterface& contactsInterface, std::function<std::optional<T>(contacts::ContactStore&)> query) {
    auto done = std::make_shared<platform::Semaphore>();
    auto result = std::make_shared<std::optional<T>>();
    contactsInterface.accessAsync([done, result, query = std::move(query)](contacts::ContactStore& store) {
        *result = query(store);
        done->signal();
    });
    if (!done->waitFor(kLookupWait)) {
        generalLog().error("The contacts store did not answer a favourite's lookup within 30 s; taking it as not found");
        return std::nullopt;
    }
    return *result;
}

}  // namespace

const ABSFavoritesFiles& ABSFavoritesFiles::standard() {
    static const ABSFavoritesFiles files{.previous = ABSDatabaseFileManager::syncStateDBPathFor("Favorites.previous")};
    return files;
}

common::Array readFavoritesList(const std::string& devicePath) { return readList(devicePath).value_or(common::Array{}); }

ABSFavoritesDiffObject::ABSFavoritesDiffObject(const ABSFavoritesFiles& files) : list_(readList(files.previous)) {}

bool ABSFavoritesDiffObject::matches(const ABSDiffableObject& other) const {
    const auto* current = dynamic_cast<const ABSFavoritesSyncObject*>(&other);
    return current && list_ && *list_ == current->favoritesList();
}

ABSFavoritesSyncObject::ABSFavoritesSyncObject(const ABSFavoritesFiles& files, ABSContactsInterface& contactsInterface)
    : interface_(contactsInterface), list_(readFavoritesList(files.speedDial)) {}

std::size_t ABSFavoritesSyncObject::favoritesCount(const ABSFavoritesFiles& files) { return readFavoritesList(files.speedDial).size(); }

std::string ABSFavoritesSyncObject::description() const {
    std::string text = "<FavoritesSyncObject [";
    for (const common::Value& entry : list_) {
        auto uid = entry.dictionary() ? integerAt(*entry.dictionary(), "ABUid") : std::nullopt;
        text += (uid ? std::to_string(*uid) : std::string("(null)")) + ", ";
    }
    return text + "-]>";
}

std::optional<common::Bytes> ABSFavoritesSyncObject::createProtobufWithOptions(const common::Dictionary& options) const {
    auto favorites = std::make_shared<contactferry::ABSPBFavoritesSyncObject>();
    favorites->setEntrys(std::vector<std::shared_ptr<contactferry::ABSPBFavoritesEntry>>{});
    auto remote = options.find(kRemoteBuildOption);
    const bool oldPhone = remote != options.end() && remote->second.string() && remote->second.string()->starts_with("13V");
    static const common::Dictionary kNone;
    for (const common::Value& value : list_) {
        const common::Dictionary& d = value.dictionary() ? *value.dictionary() : kNone;
        const std::int64_t uid = integerAt(d, "ABUid").value_or(-1);
        if (oldPhone && static_cast<std::int32_t>(integerAt(d, "EntryType").value_or(0)) == -1) continue;
        auto entry = std::make_shared<contactferry::ABSPBFavoritesEntry>();
        if (auto v = integerAt(d, "ABIdentifier")) entry->setAbIdentifier(static_cast<std::int32_t>(*v));
        if (auto v = integerAt(d, "EntryType")) entry->setEntryType(static_cast<std::int32_t>(*v));
        if (auto v = integerAt(d, "Property")) entry->setProperty(static_cast<std::int32_t>(*v));
        entry->setValue(textAt(d, "Value"));
        entry->setName(textAt(d, "Name"));
        entry->setLabel(textAt(d, "Label"));
        entry->setActionType(textAt(d, "ActionType"));
        entry->setBundleIdentifier(textAt(d, "BundleIdentifier"));
        auto guid = lookUp<std::string>(interface_, [uid](contacts::ContactStore& store) -> std::optional<std::string> {
            auto found = store.fetch({.predicate = contacts::ContactPredicate::withLegacyIdentifier(uid), .unifyResults = false});
            if (!found) generalLog().log("Error fetching favorite guid: %{public}@", found.error());
            if (!found || found->empty()) return std::nullopt;
            return found->front().identifier;
        });
        entry->setGuid(guid.value_or(common::Uuid::random().string()));
        favorites->addEntry(std::move(entry));
    }
    contactferry::ABSPBSyncObject envelope;
    envelope.setFavoritesSyncObject(std::move(favorites));
    return sealEnvelope(envelope);
}

void ABSFavoritesSyncManager::replace(const ABSSyContainer& change) {
    const auto& received = change.pbObject() ? change.pbObject()->favoritesSyncObject() : nullptr;
    if (!received) return;
    common::Array list;
    if (const auto& entries = received->entrys()) {
        for (const auto& entry : *entries) {
            std::int64_t uid = -1;
            if (const auto& guid = entry->guid()) {
                auto legacy = lookUp<std::int64_t>(interface_, [guid = *guid](contacts::ContactStore& store) -> std::optional<std::int64_t> {
                    auto found = store.fetch({.predicate = contacts::ContactPredicate::withIdentifiers({guid}), .unifyResults = false});
                    if (!found) generalLog().log("Error fetching contact for protobuf serialization: %{public}@", found.error());
                    if (!found || found->empty()) return std::nullopt;
                    return found->front().legacyIdentifier;
                });
                uid = legacy.value_or(-1);
            }
            common::Dictionary d{{"ABIdentifier", common::Value::int64(entry->abIdentifier())},
                                 {"EntryType", common::Value::int64(entry->entryType())},
                                 {"Property", common::Value::int64(entry->property())}};
            const std::pair<std::string_view, const std::optional<std::string>*> logged[] = {
                {"Value", &entry->value()}, {"Name", &entry->name()}, {"Label", &entry->label()}};
            for (const auto& [key, field] : logged) {
                if (*field) d[std::string(key)] = **field;
                else if (key == "Value") generalLog().error("Favorites has nil value detected during sync.");
                else if (key == "Name") generalLog().error("Favorites has nil name detected during sync.");
                else generalLog().error("Favorites has nil label detected during sync.");
            }
            if (entry->actionType()) d["ActionType"] = *entry->actionType();
            if (entry->bundleIdentifier()) d["BundleIdentifier"] = *entry->bundleIdentifier();
            d["ABUid"] = common::Value::int64(uid);
            if (uid != -1) d["ABDatabaseUUID"] = std::string(kZeroDatabaseUUID);
            list.push_back(std::move(d));
        }
    }
    writeList(files_.speedDial, list);
    replaceShadow(ABSFavoritesSyncObject(files_, interface_));
    generalLog().log("Favorites updated. Sending notification");
    if (auto posted = platform::notify::post(kFavoritesChangedNotification); !posted)
        generalLog().error("cannot post %{public}s: %@", std::string(kFavoritesChangedNotification), posted.error());
}

void ABSFavoritesSyncManager::replaceShadow(const ABSFavoritesSyncObject& object) { writeList(files_.previous, object.favoritesList()); }

void ABSFavoritesSyncManager::deleteShadow() { removeFile(files_.previous); }

void ABSFavoritesSyncManager::deleteReality() {
    deleteShadow();
    removeFile(files_.speedDial);
}

}  // namespace contactferryd
