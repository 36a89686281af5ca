#include "platform/telephony/TelephonyManager.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/sharedstate/SharedStateFile.h"

namespace platform::telephony {

namespace {

const sharedstate::SharedStateFile& tokenFile() {
    static const sharedstate::SharedStateFile file("telephony", "FastDormancyDisableTokens.plist");
    return file;
}

// Holders are keyed by pid; each holds an array of token names.
common::Result<void> change(const std::string& token, bool add) {
    const std::string holder = std::to_string(::getpid());
    return tokenFile().update([&](common::Dictionary& holders) -> common::Result<void> {
        common::Array tokens;
        if (auto it = holders.find(holder); it != holders.end() && it->second.array()) tokens = *it->second.array();
        const auto found = std::find_if(tokens.begin(), tokens.end(), [&](const common::Value& v) { return v.string() && *v.string() == token; });
        if (add && found == tokens.end()) tokens.emplace_back(token);
        if (!add && found != tokens.end()) tokens.erase(found);
        if (tokens.empty()) holders.erase(holder);
        else holders.insert_or_assign(holder, common::Value(std::move(tokens)));
        return {};
    });
}

}  // namespace

TelephonyManager& TelephonyManager::shared() {
    static TelephonyManager manager;
    return manager;
}

common::Result<void> TelephonyManager::addFastDormancyDisableToken(const std::string& token) { return change(token, true); }

common::Result<void> TelephonyManager::removeFastDormancyDisableToken(const std::string& token) { return change(token, false); }

common::Result<std::vector<std::pair<pid_t, std::string>>> fastDormancyDisableTokens() {
    TRY_ASSIGN(auto holders, tokenFile().read());
    std::vector<std::pair<pid_t, std::string>> out;
    for (const auto& [holder, tokens] : holders) {
        pid_t pid = 0;
        if (!tokens.array() || std::from_chars(holder.data(), holder.data() + holder.size(), pid).ec != std::errc{}) continue;
        for (const common::Value& token : *tokens.array())
            if (const std::string* name = token.string()) out.emplace_back(pid, *name);
    }
    return out;
}

}  // namespace platform::telephony
