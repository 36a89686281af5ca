#pragma once
// AnalyticsTaskingAgent: writes and deletes preferences of another user in a whitelist of
// domains, so an analytics tasking request reaches a daemon that runs as that user, and keeps
// the two anonymous reporter keys, made on first ask. Serves entitled callers only; every
// operation runs on one serial queue, which also keeps the effective-user switch of one
// preference write from meeting another.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"

namespace platform::ipc {
class Message;
}

namespace taskingagent {

inline constexpr const char* kAgentDomain = "com.tamsor.deverideduz.AnalyticsTaskingAgent";
inline constexpr const char* kAnalyticsReporterKey = "AnalyticsReporterKey";
inline constexpr const char* kTlmReporterKey = "TLMReporterKey";
inline constexpr const char* kNoKey = "0000000000000000000000000000000000000000";
inline constexpr const char* kNoEntitlement = "<no_entitlement>";

class AnalyticsTaskingAgent {
public:
    static AnalyticsTaskingAgent& shared();
    // Serves the agent's service; false when it cannot.
    bool serve();

    bool setPreference(const std::string& domain, const std::string& key, const std::optional<common::Value>& value, uid_t uid,
                       bool entitled);
    bool deletePreference(const std::string& domain, const std::string& key, uid_t uid, bool entitled);
    std::string reporterKey(const char* name, bool entitled);

    std::string checkForExistenceAndCreateKey(const std::string& key);
    static std::string legacyCrashreporterKey();
    static std::string randomHashWithKey(const std::string& key);

private:
    void handle(const platform::ipc::Message& message);
    bool whitelisted(const std::string& domain) const;

    platform::Queue serialQueue_ = platform::Queue::serial("com.tamsor.deverideduz.analyticstaskingagent.serialqueue");
    platform::ipc::Listener listener_;
    const std::vector<std::string> whitelist_{"com.tamsor.tlmd"};
};

}  // namespace taskingagent
