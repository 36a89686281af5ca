// A local client of the preferences sync service for the end-to-end tests, through the
// library's manager. It waits for the line "go" (its entitlements are recorded by then) and
// says "ready"; then each line is one call:
//   sync <domain> <key,key...> [<container>|- [<group>|- [cloud]]]  -> "sent"
//   backup <domain> <key,key...> [<container>]                       -> "sent"
//   file <path>                                                      -> "answer YES" or "answer NO"

#include <atomic>
#include <iostream>
#include <sstream>

#include "common/log/Logging.h"
#include "libs/prefsync/PreferencesSync.h"
#include "platform/dispatch/Semaphore.h"

namespace {

std::set<std::string> keysOf(const std::string& list) {
    std::set<std::string> keys;
    std::stringstream in(list);
    for (std::string key; std::getline(in, key, ',');) keys.insert(key);
    return keys;
}

std::optional<std::string> optionalWord(const std::string& word) {
    return word.empty() || word == "-" ? std::nullopt : std::optional<std::string>(word);
}

}  // namespace

int main() {
    common::log::setProcessName("tikloprefsyncd_test_client");
    auto say = [](const std::string& line) { std::cout << line << std::endl; };
    for (std::string line; std::getline(std::cin, line) && line != "go";) {
    }
    auto& manager = prefsync::YPSManager::shared();
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        std::stringstream words(line);
        std::string verb, domain, keys, container, group, cloud;
        words >> verb >> domain >> keys >> container >> group >> cloud;
        if (verb == "sync") {
            manager.synchronizeUserDefaultsDomain(domain, keysOf(keys), optionalWord(container), optionalWord(group), cloud == "cloud");
            say("sent");
        } else if (verb == "backup") {
            manager.backupUserDefaultsDomain(domain, keysOf(keys), optionalWord(container));
            say("sent");
        } else if (verb == "file") {
            platform::Semaphore answered;
            std::atomic<bool> handedOver = false;
            manager.backupFileAtPath(domain, [&](bool handed) {
                handedOver = handed;
                answered.signal();
            });
            answered.wait();
            say(std::string("answer ") + (handedOver ? "YES" : "NO"));
        }
    }
    return 0;
}
