/*
 * Registers, removes and lists safe harbors, with a lock held around each piece of work.
 * Registration hands the content to the helper service, while removal and listing look up
 * containers and treat the info value under kKXSafeHarborInfoKey as the sign that a container is a
 * harbor. Each method checks the type first, then locks, then acts, and scope objects release the
 * locks on every way out. Removal waits for an asynchronous destruction, so its lock covers the
 * whole of it.
 */
#include "daemons/kestord/KXSafeHarborManager.h"

#include <exception>
#include <memory>

#include "common/core/Exception.h"
#include "daemons/kestord/KXHelperServiceClient.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/dispatch/Semaphore.h"

namespace kestor {

namespace {

namespace cm = platform::containermanager;
using common::Result;
using common::Value;

// Function and line come from the caller, so the error points at the method that turned the type
// down and not at this helper.
Result<void> unsupported(const char* function, int line, std::int32_t type) {
    return common::fail(KXCreateError<true>(function, line, kKXInstallerErrorDomain, 25, nullptr, nullptr,
                                            "Safe harbors are not supported for container type %ld", static_cast<long>(type)));
}

// The domain is compared as well as the code, because the same number may mean something else in
// another domain. The cast brings the code to the unsigned type used for the comparison.
bool isValueNotFound(const common::Error& e) {
    return e.domain() == cm::kErrorDomain && static_cast<std::uint64_t>(e.code()) == cm::kValueNotFoundForKeyError;
}

// Holds the identifier's write lock for the scope.
class WriteLocked {
public:
    // The member is initialised before the body runs, so locking and unlocking are given the very
    // same value.
    explicit WriteLocked(const std::string& identifier) : identifier_(identifier) { lock_identifier_for_writing(identifier_); }
    ~WriteLocked() { unlock_identifier(identifier_); }
    // A copy would unlock the identifier a second time when it is destroyed.
    WriteLocked(const WriteLocked&) = delete;
    WriteLocked& operator=(const WriteLocked&) = delete;

private:
    Value identifier_;
};

}  // namespace

KXSafeHarborManager& KXSafeHarborManager::defaultManager() {
    static KXSafeHarborManager manager;
    return manager;
}

Result<void> KXSafeHarborManager::registerSafeHarborAtURL(const std::string& url, const common::Dictionary& options, const std::string& identifier,
                                                          std::int32_t type) {
    if (!KXSafeHarborsSupportedForType(type)) return unsupported(__func__, __LINE__, type);
    WriteLocked locked(identifier);
    // The helper's error is logged and handed back as it came, without an installer error around
    // it. The write lock is held until the helper has answered.
    auto made = KXHelperServiceClient().createSafeHarborWithIdentifier(identifier, type, url, options);
    if (!made) KX_LOG(kKXLogError, "Failure from helper service when trying to create and migrate safe harbor content: %@", made.error());
    return made;
}

Result<void> KXSafeHarborManager::removeSafeHarborWithIdentifier(const std::string& identifier, std::int32_t type, const common::Dictionary&) {
    if (!KXSafeHarborsSupportedForType(type)) return unsupported(__func__, __LINE__, type);
    WriteLocked locked(identifier);
    auto container = KXContainer::containerWithIdentifier<KXContainer>(identifier, static_cast<std::uint64_t>(type), false, nullptr);
    if (!container)
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 26, &container.error(), nullptr,
                                            "Safe harbor with identifier %@ of type %ld not found", identifier, static_cast<long>(type)));
    // Taken before the destruction, because the failure message needs it afterwards.
    const std::string described = (*container)->description();
    auto harbor = (*container)->container().infoValueForKey(std::string(kKXSafeHarborInfoKey));
    // Only the presence of the value matters here, its content is not used. A container without
    // the mark answers 26 and is left standing, so a plain data container cannot be destroyed by
    // this call; any other read error answers 4, also without destroying.
    if (!harbor) {
        if (isValueNotFound(harbor.error()))
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 26, &harbor.error(), nullptr,
                                                "Safe harbor with identifier %@ of type %ld was already installed.", identifier,
                                                static_cast<long>(type)));
        return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &harbor.error(), nullptr,
                                            "Unable to get safe harbor container attribute from container %@ : %@", described,
                                            harbor.error()));
    }
    // The callback shares ownership of both objects, so they outlive this function if signal() is
    // still finishing when the wait ends. The failure is stored before the signal, which is what
    // lets the waiting thread read it.
    auto destroyed = std::make_shared<platform::Semaphore>(0);
    auto failure = std::make_shared<std::optional<common::Error>>();
    (*container)->container().destroyContainer([destroyed, failure](Result<void> done) {
        if (!done) *failure = done.error();
        destroyed->signal();
    });
    destroyed->wait();
    // The harbor is on its way out either way: the caller is told it is gone.
    if (*failure)
        (void)KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &**failure, nullptr, "Failed to destroy safe harbor container %@ : %@", described,
                              **failure);
    return {};
}

Result<common::Dictionary> KXSafeHarborManager::safeHarborListForType(std::int32_t type) {
    if (!KXSafeHarborsSupportedForType(type)) return common::fail(unsupported(__func__, __LINE__, type).error());
    lock_all_identifiers_for_reading();
    // Declared right after the lock is taken, so early returns, the normal return and a rethrown
    // exception all release it.
    struct Unlock {
        ~Unlock() { unlock_all_identifiers(); }
    } unlock;
    common::Dictionary list;
    try {
        auto containers = KXContainer::containersWithClass<KXContainer>(static_cast<std::uint64_t>(type));
        if (!containers)
            return common::fail(KX_LOGGED_ERROR(kKXInstallerErrorDomain, 4, &containers.error(), nullptr,
                                                "Failed to get list of containers of type %ld : %@", static_cast<long>(type),
                                                containers.error()));
        // One bad container is skipped and does not fail the whole list. A missing mark is passed
        // over silently, since it just means the container is no harbor; the other reasons for
        // skipping are logged.
        for (const auto& container : *containers) {
            const std::string described = container->description();
            auto harbor = container->container().infoValueForKey(std::string(kKXSafeHarborInfoKey));
            if (!harbor) {
                if (!isValueNotFound(harbor.error()))
                    KX_LOG(kKXLogError, "Failed to get harbor info from container %@ : %@", described, harbor.error());
                continue;
            }
            if (!harbor->dictionary()) {
                KX_LOG(kKXLogError, "Harbor info for container %@ was not a dictionary!", described);
                continue;
            }
            // The entry is a copy, so adding the path below leaves the container's own info as it
            // was.
            common::Dictionary entry = *harbor->dictionary();
            if (container->containerURL().empty()) {
                KX_LOG(kKXLogError, "Failed to get path for container %@", described);
                continue;
            }
            entry[std::string(kKXHarborPathKey)] = Value(container->containerURL());
            if (container->identifier().empty()) {
                KX_LOG(kKXLogError, "Failed to get identifier from container %@", described);
                continue;
            }
            // Should two containers share an identifier, the later one replaces the earlier.
            list[container->identifier()] = Value(std::move(entry));
        }
    } catch (const std::exception& e) {
        // Logged for the trace only: the same exception goes on to the caller, and the lock is
        // released as the stack unwinds.
        KX_LOG(kKXLogDebug, "Got an exception: %@ : %@", e.what(), common::callStackDescriptionOf(e));
        throw;
    }
    return list;
}

}  // namespace kestor
