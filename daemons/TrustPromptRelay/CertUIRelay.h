#pragma once
// TrustPromptRelay: shows the untrusted-certificate alert for apps. An app sends its trust
// information to the relay's messaging centre; the relay shows one alert per certificate and
// app (later requests for the same one share its answer) and replies with the wearer's
// choice. It ends five seconds after its last answer.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Message.h"

namespace trustrelay {

class CertUIRelayPrompt;

class CertUIRelay {
public:
    static CertUIRelay& shared();
    // Serves the relay's centre on the main queue; false when its name cannot be taken.
    bool start();

private:
    void trustInfoMessageReceived(const platform::ipc::Message& message);
    void registerNewRequest();
    void registerReply();
    void showNextPrompt();
    void shutdown();

    platform::ipc::Listener listener_;
    // Prompts by certificate and app, in arrival order.
    std::vector<std::pair<std::string, std::vector<std::shared_ptr<CertUIRelayPrompt>>>> promptsForDigest_;
    bool waitingOnPrompt_ = false;
    std::int32_t outstandingRequestCount_ = 0;
    platform::Timer killTimer_;
    std::string previousPromptDigest_;
};

}  // namespace trustrelay
