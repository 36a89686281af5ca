// wrist-alert: the wearer's hand on the command line.
//
//   wrist-alert list                                   the alerts waiting, oldest first
//   wrist-alert answer <id> default|alternate|other [<text> | -]
//                                                      presses a button; "-" reads the text
//                                                      from standard input (keeps a passcode
//                                                      off the command line)

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/core/CommandLine.h"
#include "platform/alerts/AlertResponder.h"

namespace {

using namespace platform::alerts;

int report(const common::Error& error) {
    std::fprintf(stderr, "wrist-alert: %s\n", error.description().c_str());
    return 1;
}

constexpr std::string_view kUsage =
    "usage: wrist-alert list\n"
    "       wrist-alert answer <id> default|alternate|other [<text> | -]\n"
    "Lists the alerts waiting for the wearer, or answers one (\"-\" reads the text from standard input).\n";

int usage() { return common::cli::usageError(kUsage); }

void printAlert(const PendingAlert& pending) {
    const Alert& alert = pending.alert;
    std::printf("%llu\tpid %d\t\"%s\"\t\"%s\"\tdefault \"%s\"", static_cast<unsigned long long>(pending.id),
                static_cast<int>(pending.requester), alert.header.c_str(), alert.message.c_str(), alert.defaultButton.c_str());
    if (alert.alternateButton) std::printf("\talternate \"%s\"", alert.alternateButton->c_str());
    if (alert.otherButton) std::printf("\tother \"%s\"", alert.otherButton->c_str());
    if (alert.textField) {
        std::printf("\t%s text field \"%s\"", alert.textField->secure ? "secure" : "plain", alert.textField->title.c_str());
    }
    std::printf("\n");
}

int list() {
    auto pending = listPendingAlerts();
    if (!pending) return report(pending.error());
    for (const auto& alert : *pending) printAlert(alert);
    return 0;
}

int answer(int argc, char** argv) {
    char* end = nullptr;
    const unsigned long long id = std::strtoull(argv[2], &end, 10);
    auto button = buttonNamed(argv[3]);
    if (*end != '\0' || !button) return usage();
    std::string text = argc == 5 ? argv[4] : "";
    if (text == "-" && !std::getline(std::cin, text)) text.clear();
    auto answered = answerAlert(id, *button, std::move(text));
    return answered ? 0 : report(answered.error());
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 2) return list();
    if (command == "answer" && (argc == 4 || argc == 5)) return answer(argc, argv);
    return usage();
}
