/*
 * Runs the registry's install call on a global queue and hands what it reports back to the
 * receiver's queue. begin() queues the call; each progress report and then the result hop to
 * queue_, where the blocks run with the value detached has at that moment, so a reset in between
 * is seen.
 */
#include "daemons/quarrishd/QuarrishReceiver/QFYInstallerReceiverInstallOperation.h"

#include "daemons/quarrishd/Shared/QFYDispatch.h"
#include "platform/appregistry/ApplicationWorkspace.h"

namespace quarrishd {

std::shared_ptr<QFYInstallerReceiverInstallOperation> QFYInstallerReceiverInstallOperation::initWithPath(
    std::string path, common::Value installOptions, platform::Queue queue) {
    // The constructor is private, out of reach for std::make_shared.
    return std::shared_ptr<QFYInstallerReceiverInstallOperation>(
        new QFYInstallerReceiverInstallOperation(std::move(path), std::move(installOptions), std::move(queue)));
}

void QFYInstallerReceiverInstallOperation::begin() {
    // The operation keeps itself alive through the queued work until the install returned.
    QFYDispatchAsyncWithTransaction(platform::Queue::global(queue_.qos()), [self = shared_from_this()] {
        // Options that are no dictionary install with an empty one.
        const common::Dictionary options = self->options_.dictionary() ? *self->options_.dictionary() : common::Dictionary{};
        auto installed = platform::appregistry::ApplicationWorkspace::defaultWorkspace().installApplication(
            self->path_, options, [self](const common::Dictionary& report) {
                QFYDispatchAsyncWithTransaction(self->queue_, [self, status = common::Value(report)] {
                    if (self->progressBlock) self->progressBlock(self->detached, status);
                });
            });
        std::optional<common::Error> error;
        if (!installed) error = installed.error();
        // Queued after every progress report the call made before it returned.
        QFYDispatchAsyncWithTransaction(self->queue_, [self, error = std::move(error)]() mutable {
            // Both blocks leave the operation before the completion runs, so it does not keep
            // alive what they captured.
            self->progressBlock = nullptr;
            auto completion = std::move(self->completionBlock);
            self->completionBlock = nullptr;
            if (completion) std::move(completion)(self->detached, std::move(error));
        });
    });
}

}  // namespace quarrishd
