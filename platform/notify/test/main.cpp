// The other process of the notification tests.
//
//   peer post <name>                      posts and exits
//   peer set-state <name> <value>         sets the state and exits
//   peer write-pref <domain> <key> <n>    writes a preference, announcing it, and exits
//   peer relay-pref <domain> <reply>      relays the domain's changes; posts <reply> each time
//                                         one reaches its observers (after "<reply>.ready")
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/prefs/ChangeHooks.h"
#include "common/prefs/Preferences.h"
#include "platform/notify/Notify.h"
#include "platform/notify/PreferenceChanges.h"

namespace {

using namespace platform::notify;

int report(const common::Error& error) {
    std::fprintf(stderr, "%s\n", error.description().c_str());
    return 2;
}

int run(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "post" && argc == 3) {
        auto done = post(argv[2]);
        return done ? 0 : report(done.error());
    }
    if (command == "set-state" && argc == 4) {
        auto done = setState(argv[2], std::strtoull(argv[3], nullptr, 10));
        return done ? 0 : report(done.error());
    }
    if (command == "write-pref" && argc == 5) {
        publishPreferenceChanges();
        auto prefs = common::prefs::Preferences::forDomain(argv[2]);
        if (!prefs) return report(prefs.error());
        auto done = prefs->setValue(argv[3], std::atoll(argv[4]));
        return done ? 0 : report(done.error());
    }
    if (command == "relay-pref" && argc == 4) {
        std::string reply = argv[3];
        auto observation = common::prefs::observeChanges(argv[2], [reply](std::string_view) { (void)post(reply); });
        auto relay = relayPreferenceChanges(argv[2]);
        if (!relay) return report(relay.error());
        if (auto ready = post(reply + ".ready"); !ready) return report(ready.error());
        for (;;) ::pause();
    }
    std::fprintf(stderr, "usage: peer post|set-state|write-pref|relay-pref ...\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
