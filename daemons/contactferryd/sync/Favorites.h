#pragma once
// The favourites: the phone app's speed-dial list, synced whole. Every sending session sends
// the current list; a received list replaces the local one and becomes the last synced list
// ("Favorites.previous" in the pairing's state folder).

#include <optional>
#include <string>

#include "daemons/contactferryd/sync/ContactsInterface.h"
#include "daemons/contactferryd/sync/SyncObject.h"

namespace contactferryd {

inline constexpr std::string_view kSpeedDialPath = "/var/mobile/Library/Preferences/com.tamsor.revizidarav.speeddial.plist";
inline constexpr std::string_view kFavoritesChangedNotification = "CNFavoritesChangedExternallyNotification";
// The session option holding the paired phone's system build version.
inline constexpr std::string_view kRemoteBuildOption = "remote";

// Where the two lists live (device paths); the previous list has none without a pairing.
struct ABSFavoritesFiles {
    std::string speedDial = std::string(kSpeedDialPath);
    std::optional<std::string> previous;
    // The speed-dial file and the previous list of the pairing known at the first call.
    static const ABSFavoritesFiles& standard();
};

common::Array readFavoritesList(const std::string& devicePath);

// The previous list.
class ABSFavoritesDiffObject final : public ABSDiffableObject {
public:
    explicit ABSFavoritesDiffObject(const ABSFavoritesFiles& files);
    std::string objectIdentifier() const override { return "None"; }
    ChangeKind changeKind() const override { return ChangeKind::Modify; }
    void setChangeType(ChangeKind) override {}
    // The other (a sync object) holds the same list.
    bool matches(const ABSDiffableObject& other) const override;
    std::optional<common::Bytes> createProtobufWithOptions(const common::Dictionary&) const override { return std::nullopt; }
    const std::optional<common::Array>& favoritesList() const { return list_; }

private:
    std::optional<common::Array> list_;
};

// The current list, which writes itself as a favourites message.
class ABSFavoritesSyncObject final : public ABSSyncObject {
public:
    explicit ABSFavoritesSyncObject(const ABSFavoritesFiles& files, ABSContactsInterface& contactsInterface = ABSContactsInterface::sharedInstance());
    std::string objectIdentifier() const override { return "None"; }
    const common::Array& favoritesList() const { return list_; }
    static std::size_t favoritesCount(const ABSFavoritesFiles& files = ABSFavoritesFiles::standard());
    std::optional<common::Bytes> createProtobufWithOptions(const common::Dictionary& options) const override;
    std::string description() const;

private:
    ABSContactsInterface& interface_;
    common::Array list_;
};

class ABSFavoritesSyncManager {
public:
    explicit ABSFavoritesSyncManager(ABSFavoritesFiles files = ABSFavoritesFiles::standard(),
                                     ABSContactsInterface& contactsInterface = ABSContactsInterface::sharedInstance())
        : files_(std::move(files)), interface_(contactsInterface) {}

    // Installs a received list: the speed-dial file, the previous list, the notice to others.
    void replace(const ABSSyContainer& change);
    // Records `object`'s list as the last synced one.
    void replaceShadow(const ABSFavoritesSyncObject& object);
    void deleteShadow();
    void deleteReality();
    const ABSFavoritesFiles& files() const { return files_; }

private:
    ABSFavoritesFiles files_;
    ABSContactsInterface& interface_;
};

}  // namespace contactferryd
