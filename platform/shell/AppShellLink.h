#pragma once
// An app's connection to wrist-shelld, when the shell launched it ($WRIST_SHELL_APP names its
// bundle): check-in, requests, and the shell's events. Internal to the shell library and the
// app entry; apps use ShellServices.h and platform/ui's Application.

#include <functional>
#include <memory>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace platform::shell {

class AppShellLink {
public:
    // The process's link; null when the shell did not launch this process.
    static AppShellLink* shared();

    const std::string& bundleIdentifier() const { return bundle_; }
    // Checks in; the shell's events then reach `handler` on the main queue (button presses and
    // assertion time-outs are handled by the shell services on the link's own queue first).
    common::Result<void> checkIn(std::function<void(const common::Value& event)> handler);
    // A request and its reply's body (the reply's "Error" as an error).
    common::Result<common::Value> request(common::Dictionary body);
    void send(common::Dictionary body);
    const Queue& queue() const { return queue_; }

private:
    explicit AppShellLink(std::string bundle);
    void handleEvent(const common::Value& event);

    std::string bundle_;
    Queue queue_ = Queue::serial("com.tamsor.platform.shell.app-link");
    ipc::Connection connection_;
    std::function<void(const common::Value&)> handler_;
};

namespace detail {
// The shell services' side of the link's events (ShellServices.cpp).
void handleButtonEvent(std::uint64_t token);
void handleAssertionTimeout(std::uint64_t assertion);
}  // namespace detail

}  // namespace platform::shell
