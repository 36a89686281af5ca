#pragma once
// The shell's termination assertion for one app, taken before its bundle is replaced or
// removed and held until invalidate(): the app does not run meanwhile. create() waits, without
// a time limit, until the shell answers; a refused or failed acquisition gives none and the
// caller goes on without that assertion. The owner invalidates before letting go of it, also on
// its failure paths: destroying one still held ends the process ("nil == self.termAssertion").
// Never create one on the queue the shell answers on.
//
// KXUninstallNotifier hands an uninstalled app's containers to the container manager for
// deletion in one request; its completion runs once, always without an error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"

namespace platform::shell {
class TerminationAssertion;
}

namespace kestor {

class KXContainer;

// Reasons: 0 installation, 1 cache deletion, 255 critical; another value ends the process.
inline constexpr std::uint8_t kKXTerminationReasonInstallation = 0;
inline constexpr std::uint8_t kKXTerminationReasonCacheDeletion = 1;
inline constexpr std::uint8_t kKXTerminationReasonCritical = 255;

class KXApplicationTerminationAssertion {
public:
    static std::unique_ptr<KXApplicationTerminationAssertion> create(const std::string& bundleIdentifier, std::uint8_t reason);
    ~KXApplicationTerminationAssertion();
    void invalidate();

    explicit KXApplicationTerminationAssertion(std::shared_ptr<platform::shell::TerminationAssertion> assertion);

private:
    std::shared_ptr<platform::shell::TerminationAssertion> termAssertion_;
};

class KXUninstallNotifier {
public:
    explicit KXUninstallNotifier(std::vector<std::shared_ptr<KXContainer>> removals) : removals_(std::move(removals)) {}
    // Starts the deletion and returns at once; `completion` runs once, later, on a thread of the
    // container manager client.
    void performRemovalWithCompletionBlock(common::OnceCallback<void(std::optional<common::Error>)> completion) const;

private:
    std::vector<std::shared_ptr<KXContainer>> removals_;
};

}  // namespace kestor
