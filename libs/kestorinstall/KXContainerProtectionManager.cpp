#include "libs/kestorinstall/KXContainerProtectionManager.h"

#include <array>
#include <utility>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/TreeWalk.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

std::int32_t KXDataProtectionClassForEntitlements(const common::Dictionary& entitlements) {
    for (const char* key : {"com.tamsor.developer.default-data-protection", "data-protection-class", "DataProtectionClass"}) {
        auto it = entitlements.find(key);
        if (it == entitlements.end() || !it->second.string()) continue;
        static constexpr std::array<std::pair<std::string_view, std::int32_t>, 6> kClasses{{
            {"NSFileProtectionComplete", 1},
            {"NSFileProtectionCompleteUnlessOpen", 2},
            {"NSFileProtectionCompleteUntilFirstUserAuthentication", 3},
            {"NSFileProtectionNone", 4},
            {"NSFileProtectionWriteOnly", 2},
            {"NSFileProtectionCompleteUntilUserAuthentication", 3},
        }};
        for (const auto& [name, protectionClass] : kClasses)
            if (*it->second.string() == name) return protectionClass;
        KX_LOG(kKXLogError, "Unknown value for DataProtectionClass entitlement: %@; defaulting to class %d", *it->second.string(), 0);
        return 0;
    }
    return 0;
}

KXContainerProtectionManager& KXContainerProtectionManager::defaultManager() {
    static KXContainerProtectionManager manager;
    return manager;
}

void KXContainerProtectionManager::setDataProtectionOnDataContainer(const KXContainer& container, const KXExecutableBundle& bundle,
                                                                    bool retryIfLocked) const {
    const auto& info = bundle.codeSigningInfo();
    const std::int32_t protectionClass =
        KXDataProtectionClassForEntitlements(info && info->entitlements() ? *info->entitlements() : common::Dictionary{});
    const std::uint8_t type = bundle.bundleType();
    const bool userContent = type == KXBundleTypeUserApp || type == KXBundleTypeVPNPlugin || type == KXBundleTypeAppExtension;
    platform::containermanager::container_set_data_protection_for_current_user(
        container.contentClass(), bundle.identifier().value_or(""), protectionClass, userContent, retryIfLocked,
        [description = container.description(), protectionClass](std::uint64_t error) {
            if (error != 1)
                KX_LOG(kKXLogError, "Failed to set data protection on container %@ to %d: %llu", description, protectionClass,
                       static_cast<unsigned long long>(error));
        });
}

void KXDataProtectionChangeOperation::performChangeOperation() const {
    KXFileManager& files = KXFileManager::defaultManager();
    std::vector<std::string> existing;
    for (const std::string& url : urls_)
        if (files.itemExistsAtURL(url)) existing.push_back(url);
    std::optional<common::Error> failure;
    bool locked = false;
    for (const std::string& root : existing) {
        const std::string hostRoot = common::fs::hostPath(root).string();
        auto walked = common::fs::walkTree(hostRoot, [&](const common::fs::WalkEntry& e) {
            using Kind = common::fs::WalkEntryKind;
            const std::string path = root + e.path.string().substr(hostRoot.size());
            int target = 0;
            KXFileManager::ClassPredicate accept;
            if (e.kind == Kind::DirectoryAfter) {
                if (!(operationType_ & Directories)) return true;
                target = newClass_;
                accept = [&](int current) {
                    if (current == 2) return false;
                    KX_LOG(kKXLogDebug, "Setting protection class of %s to %d", path, target);
                    return true;
                };
            } else if (e.kind == Kind::File) {
                if (!(operationType_ & Files)) return true;
                target = newClass_ == 0 ? 3 : newClass_;
                accept = [&](int current) {
                    if (current == 2 || current == target || ((operationType_ & KeepStricter) && current < target))
                        return false;
                    KX_LOG(kKXLogDebug, "Setting protection class of %s to %d", path, target);
                    return true;
                };
            } else if (e.kind == Kind::DirectoryBefore || e.kind == Kind::SymbolicLink || e.kind == Kind::Other) {
                return true;
            } else {
                KX_LOG(kKXLogError, "FTS returned error for %s : %s", path, common::deviceErrnoString(e.error));
                return true;
            }
            auto set = files.setDataProtectionClassOfItemAtURL(path, target, accept);
            if (set) return true;
            if (KXIsPosixError(set.error(), common::device_errno::kBadDescriptor)) {
                KX_LOG(kKXLogError, "Ignoring failure to set protection class to %d on %@ (mode 0%o): %@", target, path,
                       static_cast<unsigned>(e.status.st_mode), set.error());
                return true;
            }
            failure = set.error();
            return false;
        });
        if (!walked) {
            failure = KX_POSIX_ERROR(static_cast<int>(walked.error().code()), "fts_open failed for %@ : %s", common::Value(common::Array(existing.begin(), existing.end())),
                                     common::deviceErrnoString(static_cast<int>(walked.error().code())));
        }
        if (failure) break;
    }
    if (failure && KXIsPosixError(*failure, common::device_errno::kPermission)) {
        failure.reset();
        locked = true;
    }
    if (failure)
        KX_LOG(kKXLogNotice, "Operation to update protection classes for %@ to class %d failed with error %@",
               common::Value(common::Array(urls_.begin(), urls_.end())), newClass_, *failure);
    if (completionBlock_) completionBlock_(locked, failure);
}

}  // namespace kestor
