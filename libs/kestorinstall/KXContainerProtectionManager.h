#pragma once
// Tells the container manager which data-protection class a new bundle's data container gets:
// the class the bundle's entitlements name ("com.tamsor.developer.default-data-protection",
// "data-protection-class", "DataProtectionClass": the first string wins), 0 when none does.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

class KXContainer;
class KXExecutableBundle;

// 1 complete, 2 complete unless open, 3 until first authentication, 4 none; 0 for an unknown
// name (logged) or none.
std::int32_t KXDataProtectionClassForEntitlements(const common::Dictionary& entitlements);

class KXContainerProtectionManager {
public:
    static KXContainerProtectionManager& defaultManager();
    // Asks and returns at once, with the class the bundle's signed entitlements (its code-signing
    // record) name; the container manager's answer is only logged.
    void setDataProtectionOnDataContainer(const KXContainer& container, const KXExecutableBundle& bundle, bool retryIfLocked) const;

private:
    KXContainerProtectionManager() = default;
};

// Sets a protection class on every directory and/or regular file under some paths, through the
// file manager, on the calling thread. No path of the daemon starts one; the library keeps it.
class KXDataProtectionChangeOperation {
public:
    // Bits: directories, regular files, and leave a file whose class is stricter than the new one.
    enum Type : std::uint32_t { Directories = 1, Files = 2, KeepStricter = 4 };
    // (was the device locked, the error)
    using Completion = std::function<void(bool wasLocked, const std::optional<common::Error>& error)>;

    static KXDataProtectionChangeOperation dataProtectionChangeOperationForURLs(std::vector<std::string> urls, std::int32_t newClass,
                                                                                std::uint32_t changeType) {
        return KXDataProtectionChangeOperation(std::move(urls), newClass, changeType);
    }
    static KXDataProtectionChangeOperation dataProtectionChangeOperationForURL(std::string url, std::int32_t newClass, std::uint32_t changeType) {
        return KXDataProtectionChangeOperation({std::move(url)}, newClass, changeType);
    }
    KXDataProtectionChangeOperation(std::vector<std::string> urls, std::int32_t newClass, std::uint32_t changeType)
        : urls_(std::move(urls)), newClass_(newClass), operationType_(changeType) {}

    void setCompletionBlock(Completion completion) { completionBlock_ = std::move(completion); }
    // A locked device (operation not permitted) ends the walk and counts as success, locked.
    void performChangeOperation() const;

private:
    std::vector<std::string> urls_;
    std::int32_t newClass_;
    std::uint32_t operationType_;
    Completion completionBlock_;
};

}  // namespace kestor
