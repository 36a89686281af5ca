#pragma once
// The answers to actions sent with opened apps (SceneAction.h): each token belongs to the job
// the app was opened as; only that job's process may answer, once; the opener's wait is a
// reply held until the answer comes (or is given at once when the answer came first) or the
// app ends unanswered. Lives on the shell's queue.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Message.h"

namespace platform::shell {

class ActionResponses {
public:
    bool handles(const std::string& request) const;
    // Answers `message` now or later.
    void handle(const std::string& request, const ipc::Message& message);
    // The app of job `label` was opened with these tokens (empty ones expect no answer).
    void opened(const std::string& label, const std::vector<std::string>& tokens);
    // The job's process ended: waits for its unanswered actions fail.
    void ended(const std::string& label);

private:
    struct Pending {
        std::string label;
        std::optional<common::Value> response;
        std::optional<ipc::Reply> waiter;
        bool ended = false;
    };

    common::Result<common::Value> respond(const ipc::Message& message);
    void await(const ipc::Message& message);

    std::map<std::string, Pending> pending_;
};

}  // namespace platform::shell
