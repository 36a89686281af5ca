/*
 * Stores scripted failures as keys of one property list. Each setter goes through changeFixture,
 * which reads the whole state, replaces one key and writes everything back, so other settings stay
 * as they were.
 */
#include "platform/photos/PhotosFixture.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/notify/Notify.h"

namespace platform::photos {

namespace {

std::filesystem::path fixturePath() { return common::fs::platformStateDir() / "photos.plist"; }

common::Result<void> changeFixture(const char* key, common::Value value) {
    common::Value state = PhotosForTesting::state();
    state.set(key, std::move(value));
    // The folder may not exist yet on a fresh device root, and the write needs it.
    TRY(common::fs::makeDirectories(common::fs::platformStateDir()));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(state));
    return common::fs::writeFileAtomically(fixturePath(), bytes, 0644);
}

common::Value stringArray(const std::vector<std::string>& strings) {
    common::Array array;
    for (const std::string& s : strings) array.emplace_back(s);
    return common::Value(std::move(array));
}

}  // namespace

common::Value PhotosForTesting::state() {
    // With an error code, exists() reports trouble as false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(fixturePath(), ec)) return common::Value(common::Dictionary{});
    auto state = common::plist::readFile(fixturePath());
    // An unreadable file or one that is not a dictionary counts as empty, so changeFixture has a
    // dictionary to set its key in.
    return state && state->isDictionary() ? *state : common::Value(common::Dictionary{});
}

common::Result<void> PhotosForTesting::setUnobtainable(bool unobtainable) { return changeFixture("Unobtainable", unobtainable); }
common::Result<void> PhotosForTesting::setOrientationErrorUUIDs(const std::vector<std::string>& uuids) {
    return changeFixture("OrientationErrorUUIDs", stringArray(uuids));
}
common::Result<void> PhotosForTesting::setAllowDuplicateUUIDs(bool allow) { return changeFixture("AllowDuplicateUUIDs", allow); }
common::Result<void> PhotosForTesting::setFailingChanges(const std::vector<std::string>& kinds) {
    return changeFixture("FailingChanges", stringArray(kinds));
}
common::Result<void> PhotosForTesting::holdChanges() { return changeFixture("HoldChanges", true); }
common::Result<void> PhotosForTesting::releaseChanges() {
    // Stored before posting, so a process that reads the state on being notified finds the hold
    // lifted. If storing fails, nothing is posted.
    TRY(changeFixture("HoldChanges", false));
    return notify::post(kChangesReleasedNotification);
}

}  // namespace platform::photos
