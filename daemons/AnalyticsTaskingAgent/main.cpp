// AnalyticsTaskingAgent: "server-init" serves the agent (the launch service starts it so);
// "client ..." asks it through the crash-report support library's client. Root only.

#include <cstdio>
#include <string>
#include <vector>

#include "common/log/Log.h"
#include "daemons/AnalyticsTaskingAgent/AnalyticsTaskingAgent.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"
#include "platform/telemetry/AnalyticsTaskingClient.h"
#include "platform/threadidentity/ThreadIdentity.h"

namespace {

const common::Log kMainLog{"com.tamsor.deverideduz", "AnalyticsTaskingAgent"};

int client(const std::vector<std::string>& words) {
    auto& agent = platform::telemetry::AnalyticsTaskingAgentClient::sharedClient();
    const std::string& command = words.empty() ? std::string() : words[0];
    if (words.size() == 1 && (command == "crKey" || command == "tlmKey")) {
        auto key = command == "crKey" ? agent.crashreporterKey() : agent.tlmKey();
        if (!key) {
            std::printf("%s\n", command == "crKey" ? "Could not retrieve crash reporter key" : "Could not retrieve tlm key");
            return 1;
        }
        std::printf("%s\n", key->c_str());
        return 0;
    }
    if (words.size() == 4 && command == "delete") {
        if (agent.deletePreference(words[3], words[1], words[2])) return 0;
        std::printf("Failed to delete preference %s for user %s in domain %s\n", words[3].c_str(), words[1].c_str(), words[2].c_str());
        return 1;
    }
    if (words.size() == 5 && command == "set") {
        if (agent.setPreference(words[3], words[1], words[2], common::Value(words[4]))) return 0;
        std::printf("Failed to set preference with key %s for user %s in domain %s to %s\n", words[3].c_str(), words[1].c_str(),
                    words[2].c_str(), words[4].c_str());
        return 1;
    }
    std::printf("Unrecognized options passed\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    platform::firehose::logToSystemLog();
    if (platform::threadidentity::realUserId() != 0) {
        kMainLog.error("AnalyticsTaskingAgent should be run as root");
        return 1;
    }
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() >= 1 && words[0] == "client") return client(std::vector<std::string>(words.begin() + 1, words.end()));
    if (words.size() == 1 && words[0] == "server-init") {
        if (!taskingagent::AnalyticsTaskingAgent::shared().serve()) return 1;
        platform::dispatchMain();
    }
    kMainLog.error("Incorrect options passed. This process should only be invoked by zideved");
    return 1;
}
