#pragma once
// The container manager's client library: every call sends one command of HolletProtocol.h to
// holletd and waits for its answer (the two that finish later take a completion). The daemon
// decides what the caller may do from the caller's attested identity and entitlements; the
// calls add nothing to a request but its keys. Thread-safe: one connection per process, made
// on first use; a daemon that was not running is started by the launch service.
//
// Errors are the daemon's: domain kErrorDomain with a ResultCode (kContainerNotFoundError 21,
// kValueNotFoundForKeyError 24, ...), or, when holletd cannot be reached, the platform's.
//
// Objects: HLTContainerManager::defaultManager() finds and makes containers (HLTContainer, a
// value: identifier, class, path, UUIDs, temporary flag). The container_* functions are the
// platform C library's calls; they report a 64-bit error number (1 success) through `error`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/containermanager/HolletProtocol.h"

namespace platform::containermanager {

inline constexpr std::uint64_t kContainerNotFoundError = code(ResultCode::NotFound);
inline constexpr std::uint64_t kValueNotFoundForKeyError = code(ResultCode::NoInfoValue);

class HLTContainer {
public:
    HLTContainer() = default;
    HLTContainer(std::string identifier, std::uint64_t containerClass, std::string path, common::Uuid uuid, bool temporary)
        : identifier_(std::move(identifier)), class_(containerClass), path_(std::move(path)), uuid_(uuid),
          temporary_(temporary) {}

    const std::string& identifier() const { return identifier_; }
    std::uint64_t containerClass() const { return class_; }
    // The container's directory (a device path) as the daemon last reported it.
    const std::string& url() const { return path_; }
    const common::Uuid& uuid() const { return uuid_; }
    bool isTemporary() const { return temporary_; }

    // The info dictionary as it is now (empty when it has none).
    common::Result<common::Dictionary> info() const;
    common::Result<common::Value> infoValueForKey(const std::string& key) const;
    // A null value removes the key.
    common::Result<void> setInfoValue(const common::Value& value, const std::string& key) const;
    common::Result<void> recreateDefaultStructure() const;
    // A new directory; url() follows it.
    common::Result<void> regenerateDirectoryUUID();
    common::Result<std::uint64_t> diskUsage() const;
    // Data containers: all content goes, the container (and its path) stays.
    common::Result<void> wipeAllMyContainerContent() const;
    // Stages the container for deletion; `deleted` runs once the death row was emptied.
    void destroyContainer(common::Completion<void> deleted) const;

private:
    std::string identifier_;
    std::uint64_t class_ = 0;
    std::string path_;
    common::Uuid uuid_;
    bool temporary_ = false;
};

// While it lasts, the calling thread's calls go over a connection of their own, opened at once
// under the thread's present ids: holletd attests a peer when it connects, so a thread that
// switched to another user is served as that user. The connection ends with the scope, or
// with the last reply still awaited on it. Scopes nest; never share one across threads.
class HLTConnectionScope {
public:
    HLTConnectionScope();
    ~HLTConnectionScope();
    HLTConnectionScope(const HLTConnectionScope&) = delete;
    HLTConnectionScope& operator=(const HLTConnectionScope&) = delete;

private:
    std::shared_ptr<void> previous_;
};

class HLTContainerManager {
public:
    static HLTContainerManager& defaultManager();

    // A new temporary container; `existed` tells whether one was there already (it is
    // replaced by a fresh one).
    common::Result<HLTContainer> temporaryContainerWithContentClass(std::uint64_t containerClass, const std::string& identifier,
                                                                    bool* existed = nullptr);
    // The live container (kContainerNotFoundError when there is none and none is made).
    common::Result<HLTContainer> containerWithIdentifier(std::uint64_t containerClass, const std::string& identifier,
                                                         bool createIfNecessary = false, bool* existed = nullptr);
    common::Result<std::vector<HLTContainer>> containersWithClass(std::uint64_t containerClass);
    // Makes `temporary` the live container of its identifier in place of `old` (or of none);
    // the live container is returned; `deleted` runs once the old content is gone.
    common::Result<HLTContainer> replaceContainer(const std::optional<HLTContainer>& old, const HLTContainer& temporary,
                                                  common::Completion<void> deleted);
    void deleteContainers(const std::vector<HLTContainer>& containers, common::Completion<void> deleted);
};

// Application-group identifiers of `identifier` (an array of strings).
std::optional<common::Array> container_group_container_identifiers_for_current_user(const std::string& identifier,
                                                                                    std::uint64_t* error);
// Group identifier -> path of each application group of `identifier`, made when missing.
std::optional<common::Dictionary> container_create_or_lookup_app_group_paths_for_current_user(const std::string& identifier,
                                                                                             std::uint64_t* error);
// Runs `completion` with the error number once the class is set (possibly after an unlock).
void container_set_data_protection_for_current_user(std::uint64_t containerClass, const std::string& identifier,
                                                    int protectionClass, bool userContent, bool retryIfLocked,
                                                    common::OnceCallback<void(std::uint64_t)> completion);
// Options: kOptionDataContainerClass, kOptionParentBundleId, kOptionPlaceholderEntitlements.
std::uint64_t container_set_code_signing_info_for_identifier(const std::string& identifier, const common::Value& info,
                                                             const common::Dictionary& options);
// The stored information; none with 21 when there is none.
std::optional<common::Dictionary> container_copy_code_signing_info_for_identifier(const std::string& identifier,
                                                                                 std::uint64_t* error);
bool container_invalidate_code_signing_cache(std::uint64_t* error);
// The path of the system group container `groupIdentifier` (for the caller's identifier, or
// `identifier` when given).
std::optional<std::string> container_system_group_path_for_identifier(const std::optional<std::string>& identifier,
                                                                      const std::string& groupIdentifier, std::uint64_t* error);
// True when the container manager completed its data migration; on false `error` holds the
// manager's error number (left as it was when the manager could not be asked).
bool container_perform_data_migration(std::uint64_t* error);

}  // namespace platform::containermanager
