// wrist-shell: drives the home-screen shell.
//   wrist-shell launch <bundle id>
//   wrist-shell state <bundle id> active|inactive|background|locked|events-only
//   wrist-shell press <button 1|2> <gesture 0|2|3|6>
//   wrist-shell run-test <bundle id> <name> [options as JSON]
//   wrist-shell terminate <bundle id>
//   wrist-shell list          (JSON: apps, listeners, assertions, presses, tests, dismissals...)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/plist/PropertyList.h"
#include "platform/shell/ShellControl.h"

namespace {

// The status returned here becomes the exit code of main, so a mistyped command line can be told
// from a command that failed, which gives 1.
int usage() {
    std::fprintf(stderr,
                 "usage: wrist-shell launch <id> | state <id> <state> | press <button> <gesture> |\n"
                 "       run-test <id> <name> [options-json] | terminate <id> | list\n");
    return 64;
}

// Turns a command's outcome into output and exit status. Errors go to stderr, so stdout carries
// nothing but JSON for a caller that parses it.
int finish(const common::Result<common::Value>& result) {
    if (!result) {
        std::fprintf(stderr, "wrist-shell: %s\n", result.error().description().c_str());
        return 1;
    }
    // Bytes, dates and UUIDs have no JSON type of their own, so the options write them as strings.
    // If the value cannot be written, "{}" is printed in its place.
    auto json = common::plist::writeJson(*result, {.pretty = true, .dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true});
    std::printf("%s\n", json ? json->c_str() : "{}");
    return 0;
}

// Gives a command without an answer an empty dictionary, so that finish prints "{}" on success and
// handles its errors like the others.
common::Result<common::Value> done(common::Result<void> r) {
    if (!r) return common::Unexpected(r.error());
    return common::Value(common::Dictionary{});
}

}  // namespace

int main(int argc, char** argv) {
    using platform::shell::ShellControl;
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "list" && argc == 2) return finish(ShellControl::list());
    if (command == "launch" && argc == 3) return finish(done(ShellControl::launch(argv[2])));
    if (command == "state" && argc == 4) return finish(done(ShellControl::setState(argv[2], argv[3])));
    if (command == "terminate" && argc == 3) return finish(done(ShellControl::terminate(argv[2])));
    if (command == "press" && argc == 4) return finish(ShellControl::press(std::atoll(argv[2]), std::atoll(argv[3])));
    if (command == "run-test" && (argc == 4 || argc == 5)) {
        common::Value options{common::Dictionary{}};
        // Options that do not parse end the command here with status 1, before the test is
        // requested.
        if (argc == 5) {
            auto parsed = common::plist::readJson(argv[4]);
            if (!parsed) return finish(common::Unexpected(parsed.error()));
            options = *parsed;
        }
        return finish(done(ShellControl::runTest(argv[2], argv[3], options)));
    }
    return usage();
}
