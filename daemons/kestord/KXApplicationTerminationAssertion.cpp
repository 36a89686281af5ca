#include "daemons/kestord/KXApplicationTerminationAssertion.h"

#include <atomic>
#include <cstdlib>

#include "libs/kestorinstall/KXContainer.h"
#include "libs/kestorinstall/KXLog.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Transaction.h"
#include "platform/shell/TerminationAssertion.h"

namespace kestor {

namespace {

platform::shell::TerminationReason _ZMSApplicationTerminationReasonStringForReason(std::uint8_t reason) {
    switch (reason) {
    case kKXTerminationReasonInstallation: return platform::shell::TerminationReason::Installation;
    case kKXTerminationReasonCacheDeletion: return platform::shell::TerminationReason::CacheDeletion;
    case kKXTerminationReasonCritical: return platform::shell::TerminationReason::Critical;
    default:
        KX_LOG(kKXLogError, "Unknown reason: %d", static_cast<int>(reason));
        std::abort();
    }
}

}  // namespace

KXApplicationTerminationAssertion::KXApplicationTerminationAssertion(std::shared_ptr<platform::shell::TerminationAssertion> assertion)
    : termAssertion_(std::move(assertion)) {}

std::unique_ptr<KXApplicationTerminationAssertion> KXApplicationTerminationAssertion::create(const std::string& bundleIdentifier,
                                                                                            std::uint8_t reason) {
    struct Acquisition {
        platform::Semaphore done{0};
        std::atomic<bool> acquired{true};
    };
    auto acquisition = std::make_shared<Acquisition>();
    auto assertion = platform::shell::TerminationAssertion::create(
        bundleIdentifier, _ZMSApplicationTerminationReasonStringForReason(reason),
        [acquisition, bundleIdentifier](std::optional<common::Error> error) {
            if (error) {
                KX_LOG(kKXLogError, "Failed to acquire termination assertion for %@ : %@", bundleIdentifier, *error);
                acquisition->acquired = false;
            }
            acquisition->done.signal();
        });
    if (!assertion) {
        KX_LOG(kKXLogError, "Failed to get ZMSApplicationTerminationAssertion");
        return nullptr;
    }
    acquisition->done.wait();
    if (acquisition->acquired) return std::make_unique<KXApplicationTerminationAssertion>(std::move(assertion));
    assertion->invalidate();
    return nullptr;
}

KXApplicationTerminationAssertion::~KXApplicationTerminationAssertion() {
    if (termAssertion_) {
        KX_LOG(kKXLogError, "daemon/KXApplicationTerminationAssertion:82: assertion failed: nil == self.termAssertion");
        std::abort();
    }
}

void KXApplicationTerminationAssertion::invalidate() {
    if (termAssertion_) termAssertion_->invalidate();
    termAssertion_.reset();
}

void KXUninstallNotifier::performRemovalWithCompletionBlock(common::OnceCallback<void(std::optional<common::Error>)> completion) const {
    std::vector<platform::containermanager::HLTContainer> containers;
    for (const auto& container : removals_) {
        KX_LOG(kKXLogNotice, "Destroying container with identifier %@ at %@", container->identifier(), container->containerURL());
        containers.push_back(container->container());
    }
    platform::ipc::beginTransaction();
    platform::containermanager::HLTContainerManager::defaultManager().deleteContainers(
        containers, [completion = std::move(completion)](common::Result<void> deleted) mutable {
            if (!deleted) KX_LOG(kKXLogError, "Failed to destroy containers: %@", deleted.error());
            std::move(completion)(std::nullopt);
            platform::ipc::endTransaction();
        });
}

}  // namespace kestor
