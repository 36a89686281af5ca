#pragma once
// One install of an app the phone sent: runs the registry's install call on the staging
// directory off the receiver's queue and brings its progress reports and its result back to
// that queue. A reset of the receiver detaches the operation: it runs to its end, and its
// callbacks are told so, on the receiver's queue, where `detached` is read and written only.

#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace quarrishd {

class QFYInstallerReceiverInstallOperation : public std::enable_shared_from_this<QFYInstallerReceiverInstallOperation> {
public:
    using ProgressBlock = common::RepeatingCallback<void(bool detached, const common::Value& status)>;
    using CompletionBlock = common::OnceCallback<void(bool detached, std::optional<common::Error> error)>;

    static std::shared_ptr<QFYInstallerReceiverInstallOperation> initWithPath(std::string path, common::Value installOptions,
                                                                              platform::Queue queue);
    // Starts the install; the completion block must be set before.
    void begin();

    ProgressBlock progressBlock;
    CompletionBlock completionBlock;
    bool detached = false;

    const std::string& path() const { return path_; }
    const common::Value& options() const { return options_; }
    const platform::Queue& queue() const { return queue_; }

private:
    QFYInstallerReceiverInstallOperation(std::string path, common::Value options, platform::Queue queue)
        : path_(std::move(path)), options_(std::move(options)), queue_(std::move(queue)) {}

    const std::string path_;
    const common::Value options_;
    const platform::Queue queue_;
};

}  // namespace quarrishd
