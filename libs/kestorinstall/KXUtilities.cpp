#include "libs/kestorinstall/KXUtilities.h"

#include <cstdio>
#include <mutex>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/device/Device.h"
#include "platform/security/Digest.h"

namespace kestor {

void KXGetCurrentMobileUserInfo(uid_t* uid, gid_t* gid) {
    static const std::pair<uid_t, gid_t> ids = [] {
        auto mobile = common::fs::userNamed("mobile");
        if (!mobile) {
            KX_LOG(kKXLogError, "Failed to get mobile uid. This is bad");
            return std::pair<uid_t, gid_t>{0, 0};
        }
        return std::pair{mobile->uid, mobile->gid};
    }();
    if (uid) *uid = ids.first;
    if (gid) *gid = ids.second;
}

std::string _HashStringForString(std::string_view text) {
    auto md5 = platform::security::IncrementalDigest::named("MD5");
    if (!md5) return {};
    md5->update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    std::string hex;
    char byte[3];
    for (std::uint8_t b : md5->finish()) {
        std::snprintf(byte, sizeof byte, "%02hhx", b);
        hex += byte;
    }
    KX_LOG(kKXLogDebug, "Hashed '%@' to '%@'", std::string(text), hex);
    return hex;
}

std::optional<std::string> KXSystemBuildVersion() {
    auto version = platform::device::Device::shared().property("SystemVersion");
    if (!version) return std::nullopt;
    if (const std::string* build = version->find("ProductBuildVersion") ? version->find("ProductBuildVersion")->string() : nullptr)
        return *build;
    return std::nullopt;
}

const std::string& KXSystemBuildString() {
    static const std::string build = [] {
        auto version = platform::device::Device::shared().property("SystemVersion");
        const auto text = [&](std::string_view key) -> std::string {
            const common::Value* v = version ? version->find(key) : nullptr;
            return v && v->string() ? *v->string() : "(null)";
        };
        return text("ProductBuildVersion") + "/" + text("ReleaseType");
    }();
    return build;
}

bool containsDotDotPathComponents(std::string_view path) {
    for (std::size_t at = 0; at <= path.size();) {
        auto next = path.find('/', at);
        if (next == std::string_view::npos) next = path.size();
        if (path.substr(at, next - at) == "..") return true;
        at = next + 1;
    }
    return false;
}

common::Result<common::Dictionary> KX_dictionaryWithContentsOfURL(const std::string& path) {
    TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(common::fs::hostPath(path)));
    return KX_dictionaryWithData(bytes);
}

common::Result<common::Dictionary> KX_dictionaryWithData(const common::Bytes& bytes) {
    auto value = common::plist::read(bytes);
    if (value && value->isDictionary()) return *value->dictionary();
    return common::fail(common::Error(std::string(common::kObjectLibraryErrorDomain),
                                      static_cast<std::int64_t>(common::ObjectLibraryError::PropertyListReadCorrupt)));
}

common::Result<void> KX_writeToURL(const common::Dictionary& dictionary, const std::string& path, common::plist::Format format) {
    TRY_ASSIGN(common::Bytes bytes, common::plist::write(common::Value(dictionary), format));
    return common::fs::writeFileAtomically(common::fs::hostPath(path), bytes, 0644);
}

}  // namespace kestor
