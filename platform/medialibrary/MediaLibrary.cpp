/*
 * Answers queries about tracks, properties and the version from a property-list file, and stamps
 * that file with the current version. Nothing is cached: each query reads the file again, so it
 * sees whatever was last written. A failed read is passed on as an error, while missing or wrongly
 * typed keys become empty results, zero or no value.
 */
#include "platform/medialibrary/MediaLibrary.h"

#include <cctype>


#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::medialibrary {

namespace {

common::Result<common::Dictionary> readDatabase() {
    return common::plist::readDictionaryFile(common::fs::hostPath(kDatabaseFile), "the media database");
}

// A missing persistent identifier becomes 0, but a missing album identifier stays absent, so
// callers can tell it from a stored 0.
Track trackFrom(const common::Value& entry) {
    Track track;
    track.persistentID = entry.int64At(kTrackPersistentID).value_or(0);
    track.albumPersistentID = entry.int64At(kTrackAlbumPersistentID);
    if (const std::string* token = entry.stringAt(kTrackArtworkToken)) track.artworkToken = *token;
    track.isLocal = entry.boolAt("IsLocal").value_or(false);
    return track;
}

// A database without a "Tracks" array counts as one with no tracks; only a failed read is an
// error.
common::Result<common::Array> readTracks() {
    TRY_ASSIGN(common::Dictionary database, readDatabase());
    auto tracks = database.find("Tracks");
    if (tracks == database.end() || !tracks->second.array()) return common::Array{};
    return *tracks->second.array();
}

}  // namespace

common::Result<std::shared_ptr<MediaLibrary>> MediaLibrary::sharedLibrary() {
    // Runs on every call, not just the first, so a caller gets the shared object only if the
    // database can be read at that moment.
    TRY(readDatabase());
    static const std::shared_ptr<MediaLibrary> shared(new MediaLibrary());
    return shared;
}

common::Result<bool> MediaLibrary::validateDatabase() {
    TRY_ASSIGN(common::Dictionary database, readDatabase());
    // Checked before anything is written, so a damaged database is left as it was. Only a value
    // that reads as true counts as damage.
    if (auto damaged = database.find("Damaged"); damaged != database.end() && damaged->second.asBool() == true) return false;
    // Only this key changes; the rest of the dictionary is written back as read. The file is
    // rewritten even if the version was already current.
    database["DatabaseVersion"] = common::Value(static_cast<long long>(kCurrentDatabaseVersion));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(database))));
    const auto host = common::fs::hostPath(kDatabaseFile);
    TRY(common::fs::makeDirectories(host.parent_path()));
    TRY(common::fs::writeFileAtomically(host, bytes));
    return true;
}

// There are three outcomes: an error when the database cannot be read, success without a value
// when the property or the whole "Properties" dictionary is missing, and success with a copy of
// the value.
common::Result<std::optional<common::Value>> MediaLibrary::valueForDatabaseProperty(std::string_view name) const {
    TRY_ASSIGN(common::Dictionary database, readDatabase());
    auto properties = database.find("Properties");
    if (properties == database.end() || !properties->second.dictionary()) return std::optional<common::Value>();
    const common::Value* value = properties->second.find(name);
    return value ? std::optional<common::Value>(*value) : std::nullopt;
}

// An entry without "IsLocal" counts as not local, and one without "MediaType" matches no type.
common::Result<std::uint64_t> MediaLibrary::countOfLocalTracks(std::int64_t mediaType) const {
    TRY_ASSIGN(common::Dictionary database, readDatabase());
    auto tracks = database.find("Tracks");
    if (tracks == database.end() || !tracks->second.array()) return 0;
    std::uint64_t count = 0;
    for (const auto& track : *tracks->second.array())
        if (track.int64At("MediaType") == mediaType && track.boolAt("IsLocal").value_or(false)) ++count;
    return count;
}

common::Result<std::vector<Track>> MediaLibrary::tracksWithSyncID(std::int64_t syncID) const {
    TRY_ASSIGN(common::Array tracks, readTracks());
    std::vector<Track> matches;
    for (const auto& entry : tracks)
        if (entry.int64At(kTrackSyncID) == syncID) matches.push_back(trackFrom(entry));
    return matches;
}

// The first match in database order wins. The comparison uses the stored optional, so an entry
// without an identifier does not match even 0, although trackFrom would report 0 for it.
common::Result<std::optional<Track>> MediaLibrary::trackWithPersistentID(std::int64_t persistentID) const {
    TRY_ASSIGN(common::Array tracks, readTracks());
    for (const auto& entry : tracks)
        if (entry.int64At(kTrackPersistentID) == persistentID) return std::optional<Track>(trackFrom(entry));
    return std::optional<Track>();
}

std::optional<std::string> MediaLibrary::artworkRelativePathFromToken(std::string_view token) {
    // Catches the empty token as well as "." and "..", which would name a directory rather than a
    // file.
    if (token.find_first_not_of('.') == std::string_view::npos) return std::nullopt;
    std::string path(token);
    // Replaces byte by byte, so the length is kept and no slash survives: "../../etc/passwd"
    // becomes the single name ".._.._etc_passwd". The cast is needed because isalnum is undefined
    // for negative char values.
    for (char& c : path)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    return path;
}

common::Result<std::int64_t> MediaLibrary::currentDatabaseVersion() const {
    TRY_ASSIGN(common::Dictionary database, readDatabase());
    auto version = database.find("DatabaseVersion");
    if (version == database.end() || !version->second.integer()) return std::int64_t{0};
    return static_cast<std::int64_t>(version->second.integer()->bits);
}

}  // namespace platform::medialibrary
