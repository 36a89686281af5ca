/*
 * Computes the space that apps may use from a small property list and, where that scripts no free
 * bytes, from the data volume itself. The two queries read the list afresh, so a change made by
 * another process of the device root shows at the next call. The testing setters go through
 * change, which rewrites the list.
 */
#include "platform/purgeable/Purgeable.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::purgeable {

namespace {

std::filesystem::path statePath() { return common::fs::platformStateDir() / kStateFile; }

// A missing, unreadable or non-dictionary file counts as an empty record, which leaves the
// defaults: available, the volume's own free space, nothing purgeable.
common::Value readState() {
    std::error_code ec;
    if (!std::filesystem::exists(statePath(), ec)) return common::Value(common::Dictionary{});
    auto state = common::plist::readFile(statePath());
    return state && state->isDictionary() ? *state : common::Value(common::Dictionary{});
}

// Rewrites the whole record with one key changed; a null value removes the key, which brings its
// default back.
common::Result<void> change(const char* key, common::Value value) {
    common::Value state = readState();
    if (value.isNull()) state.erase(key);
    else state.set(key, std::move(value));
    TRY(common::fs::makeDirectories(common::fs::platformStateDir()));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(state));
    return common::fs::writeFileAtomically(statePath(), bytes, 0644);
}

std::optional<std::uint64_t> volumeFreeBytes() {
    struct statvfs st {};
    if (::statvfs(common::fs::hostPath(kDataVolume).c_str(), &st) != 0) return std::nullopt;
    // Widened before multiplying, so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::optional<std::uint64_t> freeBytes(const common::Value& state) {
    // A scripted 0 is still a measurement: the key's presence decides, not its value.
    if (auto scripted = state.uint64At("FreeBytes")) return scripted;
    return volumeFreeBytes();
}

}  // namespace

std::optional<std::uint64_t> volumeIdentity(std::string_view devicePath) {
    struct stat st {};
    if (devicePath.empty() || ::stat(common::fs::hostPath(devicePath).c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

bool SarnexCacheable() {
    const common::Value state = readState();
    return !state.boolAt("Unavailable").value_or(false) && freeBytes(state).has_value();
}

std::uint64_t SarnexCurrentCacheableSpace() {
    const common::Value state = readState();
    const auto free = freeBytes(state);
    if (!free) return 0;
    const std::uint64_t purgeable = state.uint64At("PurgeableBytes").value_or(0);
    // Compared by subtraction because the sum itself could wrap: 1000 free and 234 purgeable give
    // 1234, while 1000 and UINT64_MAX give UINT64_MAX.
    return purgeable > UINT64_MAX - *free ? UINT64_MAX : *free + purgeable;
}

common::Result<void> PurgeableForTesting::setUnavailable(bool unavailable) { return change("Unavailable", unavailable); }

common::Result<void> PurgeableForTesting::setFreeBytes(std::optional<std::uint64_t> bytes) {
    return change("FreeBytes", bytes ? common::Value::uint64(*bytes) : common::Value());
}

common::Result<void> PurgeableForTesting::setPurgeableBytes(std::uint64_t bytes) {
    return change("PurgeableBytes", common::Value::uint64(bytes));
}

}  // namespace platform::purgeable
