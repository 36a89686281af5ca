/*
 * Runs the host program as a child process and talks to it in lines of text. `start` hands out an
 * object after the child has said "ready"; from then on each question is packed into a dictionary
 * with an "op" and goes through `call`, which sends one JSON line and reads one answer line.
 * Requests and answers are matched by order alone, so one exchange must finish before the next
 * begins.
 */
#include "platform/testkit/AccountsDaemonHost.h"

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/testkit/LineProcess.h"

namespace platform::testkit {

namespace {

const char* questionName(AccountsDaemonHost::Question question) {
    switch (question) {
        case AccountsDaemonHost::Question::Adding: return "adding";
        case AccountsDaemonHost::Question::Enabling: return "enabling";
        case AccountsDaemonHost::Question::Disabling: return "disabling";
        case AccountsDaemonHost::Question::Deleting: return "deleting";
    }
    return "";
}

}  // namespace

common::Result<std::unique_ptr<AccountsDaemonHost>> AccountsDaemonHost::start(std::string bundleDevicePath) {
    std::unique_ptr<AccountsDaemonHost> host(new AccountsDaemonHost());
    host->process_ = LineProcess::spawn({WRIST_ACCOUNTS_DAEMON_HOST, bundleDevicePath, host->logPath().string()}, {});
    if (!host->process_) return common::fail(common::PlatformError::Invalid, "cannot start the accounts-daemon host");
    const auto line = host->process_->readLine();
    // On failure the child's own "error <why>" line ends up in the message, or "no answer" when it
    // ended without a line.
    if (!line || !line->starts_with("ready ")) {
        return common::fail(common::PlatformError::Invalid, "the accounts-daemon host did not load " + bundleDevicePath + ": " + line.value_or("no answer"));
    }
    return host;
}

// Defined here because the header just declares `LineProcess`, and destroying `process_` needs the
// complete type.
AccountsDaemonHost::~AccountsDaemonHost() = default;

std::filesystem::path AccountsDaemonHost::logPath() const { return common::fs::hostPath("/accounts-daemon-host.log"); }

common::Result<common::Value> AccountsDaemonHost::call(const common::Value& request) {
    // If the request cannot be written as JSON, `TRY` returns before anything is sent, so no
    // answer is left waiting for a later call.
    process_->send(TRY(common::plist::writeJson(request)));
    const auto line = process_->readLine();
    if (!line) return common::fail(common::PlatformError::Invalid, "the accounts-daemon host did not answer");
    if (!line->starts_with("answer ")) return common::fail(common::PlatformError::Invalid, "the accounts-daemon host said " + *line);
    // 7 is the length of "answer ", so what is parsed is the bare JSON.
    return common::plist::readJson(line->substr(7));
}

common::Result<std::vector<std::string>> AccountsDaemonHost::dataclasses() {
    const common::Value answer = TRY(call(common::Dictionary{{"op", "dataclasses"}}));
    std::vector<std::string> names;
    // An answer that is not an array, such as null, gives an empty list rather than an error.
    if (answer.array())
        for (const common::Value& name : *answer.array()) names.emplace_back(name.stringOr(""));
    return names;
}

common::Result<std::optional<std::vector<accounts::DataclassAction>>> AccountsDaemonHost::actions(Question question, const std::string& accountIdentifier,
                                                                                                  const std::string& dataclass) {
    const common::Value answer =
        TRY(call(common::Dictionary{{"op", questionName(question)}, {"account", accountIdentifier}, {"dataclass", dataclass}}));
    return accounts::actionsFromValue(answer);
}

common::Result<bool> AccountsDaemonHost::perform(accounts::DataclassAction action, const std::string& accountIdentifier, const std::string& dataclass) {
    const common::Value answer =
        TRY(call(common::Dictionary{{"op", "perform"}, {"action", action.toValue()}, {"account", accountIdentifier}, {"dataclass", dataclass}}));
    // An answer that is no boolean counts as false; errors are kept for a failed exchange.
    return answer.asBool().value_or(false);
}

}  // namespace platform::testkit
