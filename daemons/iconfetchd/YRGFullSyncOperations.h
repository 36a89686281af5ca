#pragma once
// The two sides of a full sync: the answer to the phone's request (every built-in app's icons
// in the variants it names), and the asynchronous request for the phone's icons.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "platform/companion/Protobuf.h"
#include "platform/dispatch/AsynchronousOperation.h"
#include "platform/dispatch/SectionLock.h"

namespace iconfetch {
class YRGPBFullSyncResponse;
}

namespace iconfetchd {

class YRGDaemon;

// Errors of the full sync's own domain.
struct YRGFullSyncError {
    static constexpr std::int64_t kCancelled = 1;  // "operation cancelled"
    static common::Error errorWithCode(std::int64_t code, const std::string& description);
};

class YRGFullSyncResponseOperation {
public:
    using CompletionHandler = std::function<void(bool success, const std::optional<common::Error>& error)>;

    YRGFullSyncResponseOperation(std::shared_ptr<YRGDaemon> daemon, platform::companion::Protobuf protobuf,
                                 CompletionHandler completionHandler);
    void main();
    // The built-in apps in the registry's order, less those tagged "hidden" and not
    // "showInDockSettings".
    static std::vector<std::string> localFirstPartyBundleIDs();

private:
    std::weak_ptr<YRGDaemon> daemon_;
    platform::companion::Protobuf protobuf_;
    CompletionHandler completionHandler_;
};

class YRGFullSyncRequestOperation : public platform::AsynchronousOperation,
                                    public std::enable_shared_from_this<YRGFullSyncRequestOperation> {
public:
    using Handler = std::function<void(const std::optional<common::Error>& error)>;

    explicit YRGFullSyncRequestOperation(std::shared_ptr<YRGDaemon> daemon);

    // Each stores a copy under the operation's lock; the callbacks run holding it.
    void setIconVariants(std::vector<std::int32_t> variants);
    void setRequestSentHandler(Handler handler);
    void setCompletionHandler(Handler handler);

    void start() override;
    void main();
    void requestSent(const std::optional<std::string>& identifier, const std::optional<common::Error>& error);
    void handleFullSyncResponse(const std::optional<std::string>& identifier,
                                const std::shared_ptr<const iconfetch::YRGPBFullSyncResponse>& response);
    void requestComplete(const std::optional<std::string>& identifier, const std::optional<common::Error>& error);

    // Runs `body` holding the operation's lock (the one its callbacks run under).
    template <class F>
    auto withLock(F&& body) const {
        return requestLock_.with(std::forward<F>(body));
    }

    bool isExecuting() const override;
    bool isFinished() const override;
    std::optional<common::Error> error() const;

private:
    std::weak_ptr<YRGDaemon> daemon_;
    platform::SectionLock stateLock_;  // the two states and the error
    bool requestExecuting_ = false;
    bool requestFinished_ = false;
    std::optional<common::Error> error_;
    platform::SectionLock requestLock_;  // the variants and the two callbacks
    std::vector<std::int32_t> iconVariants_;
    Handler requestSentHandler_;
    Handler completionHandler_;
};

}  // namespace iconfetchd
