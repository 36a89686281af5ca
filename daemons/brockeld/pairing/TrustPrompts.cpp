#include "daemons/brockeld/pairing/TrustPrompts.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/TrustState.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Transaction.h"

namespace brockeld {

namespace {

using platform::alerts::Alert;
using platform::alerts::AlertButton;
using platform::alerts::AlertLevel;
using platform::alerts::AlertResponse;

std::string text(std::string_view key) {
    const std::string_view table = key.starts_with("RIDAR_PTP_") ? "PTP" : "Pairing";
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(kLocalizationBundle));
    if (!bundle) return std::string(key);
    return bundle->localizedString(std::string(key), "", table);
}

enum class decision { Trust, DontTrust, Cancelled, Unknown };

bool lockedOrLocking() {
    auto* platform = pairing_env().platform;
    const int lock = platform ? platform->lock_state() : -1;
    return lock == 1 || lock == 2;
}

bool hasPasscode() {
    auto* platform = pairing_env().platform;
    return !platform || platform->lock_state() != kLockStateNoPasscode;
}

// The withdraw call of the shown alert; an empty one when it could not be shown, and then
// `done` never runs. The answer always arrives on the global queue, never inside the caller's
// submission to the pairing queue.
std::function<void()> present(const Alert& alert, alert_completion done) {
    auto deliver = [done = std::make_shared<alert_completion>(std::move(done))](common::Result<AlertResponse> answer) {
        platform::Queue::global().async([done, answer = std::move(answer)] { (*done)(answer); });
    };
    const auto& presenter = pairing_env().present_alert;
    if (!presenter) return {};
    return presenter(alert, deliver);
}

Alert promptOf(std::string_view header, std::string message, std::string_view deny, std::string_view allow) {
    Alert alert;
    alert.header = text(header);
    alert.message = std::move(message);
    alert.defaultButton = text(deny);
    alert.alternateButton = text(allow);
    alert.level = AlertLevel::Plain;
    alert.options["MRQSUserNotificationNeverDeny"] = common::Value(true);
    return alert;
}

// The notice holds a transaction until it is answered or withdrawn.
void showFailedNotice(std::string_view header, std::string_view message) {
    platform::ipc::beginTransaction();
    Alert notice;
    notice.header = text(header);
    notice.message = text(message);
    notice.level = AlertLevel::Caution;
    notice.options["MRQSUserNotificationNeverDeny"] = common::Value(true);
    if (!present(notice, [](common::Result<AlertResponse>) { platform::ipc::endTransaction(); }))
        platform::ipc::endTransaction();
}

// An open trust or picture-transfer prompt holds a transaction, so the daemon stays up while the
// wearer decides; its serial is non-zero exactly while it is open.
void openPrompt(std::function<void()>& prompt, std::uint64_t& open_serial, std::uint64_t serial) {
    platform::ipc::beginTransaction();
    open_serial = serial;
    prompt = [] {};
}

void closePrompt(std::function<void()>& prompt, std::uint64_t& open_serial) {
    prompt = nullptr;
    if (open_serial == 0) return;
    open_serial = 0;
    platform::ipc::endTransaction();
}

std::uint64_t nextSerial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

// On the pairing queue: records the decision taken at `connection` and ends the prompt.
void trigger_host_pair(bool trusted, std::uint64_t connection, std::uint64_t answered_at, std::uint64_t serial) {
    trust_state& trust = pairing_trust_state();
    // A prompt closed at detach decides nothing: the host it asked about may be gone, and
    // another may have taken its place.
    if (trust.trust_prompt_serial != serial) return;
    if (trusted) {
        if (connection > trust.allowed_connection) {
            trust.allowed_connection = connection;
            trust.trust_time = answered_at;
        }
        if (trust.mux_transaction_held && trust.host_identifier) {
            brockel_log("Notifying host to pair.");
            if (auto* platform = pairing_env().platform) platform->post_notification("com.tamsor.mobile.brockel.request_pair");
        }
    } else {
        if (connection > trust.denied_connection) trust.denied_connection = connection;
        if (trust.host_identifier) add_untrusted_host(*trust.host_identifier);
    }
    closePrompt(trust.trust_prompt, trust.trust_prompt_serial);
}

void endTrustPrompt(std::uint64_t serial) {
    trust_state& trust = pairing_trust_state();
    if (trust.trust_prompt_serial == serial) closePrompt(trust.trust_prompt, trust.trust_prompt_serial);
}

decision decisionOf(const common::Result<AlertResponse>& answer) {
    if (!answer) return decision::Cancelled;
    switch (answer->button) {
    case AlertButton::Alternate: return decision::Trust;
    case AlertButton::Default: return decision::DontTrust;
    default: return decision::Unknown;
    }
}

}  // namespace

std::string shortened_host_name(const std::string& name) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    if (text.length() <= static_cast<std::int32_t>(kMaxHostNameUnits)) return name;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::int32_t cut = 0;
    if (U_SUCCESS(status)) {
        characters->setText(text);
        // The last boundary between composed characters that keeps the name within the limit.
        cut = characters->preceding(static_cast<std::int32_t>(kMaxHostNameUnits) + 1);
        if (cut == icu::BreakIterator::DONE) cut = 0;
    }
    std::string shortened;
    text.tempSubString(0, cut).toUTF8String(shortened);
    return shortened;
}

std::optional<std::string> ask_user_to_trust(conn_state* connection, const std::optional<std::string>& host_name) {
    if (!connection) {
        brockel_log("NULL connection state.");
        return "InvalidConnection";
    }
    const auto& loginWindow = pairing_env().login_window_showing;
    if (loginWindow && loginWindow()) {
        brockel_log_as("ask_user_to_trust", "At LOGIN window. Defaulting to allow pair.");
        return std::nullopt;
    }
    const bool proxied = connection->connection_type == kConnProxied;
    std::optional<std::string> answer = "UserDeniedPairing";
    pairing_queue().sync([&] {
        trust_state& trust = pairing_trust_state();
        if (!proxied && !trust.host_attached) {
            brockel_log_as("ask_user_to_trust", "USB or proxy host no longer connected.");
            answer = "InvalidHostID";
            return;
        }
        if (trust.denied_connection == trust.connection_number) {
            brockel_log_as("ask_user_to_trust", "Denying pair from connection %llu since we're still on that connection.",
                           static_cast<unsigned long long>(trust.connection_number));
            return;
        }
        if (trust.allowed_connection != 0) {
            if (trust.allowed_connection == trust.connection_number) {
                brockel_log_as("ask_user_to_trust", "Allowing pair from connection %llu since we're still on that connection.",
                               static_cast<unsigned long long>(trust.connection_number));
                answer.reset();
                return;
            }
            brockel_log_as("ask_user_to_trust",
                           "Ignoring user-allowed pairing from connection %llu since we're now at connection %llu.",
                           static_cast<unsigned long long>(trust.allowed_connection),
                           static_cast<unsigned long long>(trust.connection_number));
            trust.allowed_connection = 0;
            trust.trust_time = 0;
        }
        answer = "PairingDialogResponsePending";
        if (trust.trust_prompt) return;
        std::string message = text("TRUST_DIALOG_MESSAGE");
        if (host_name) {
            const std::string format = text("TRUST_DIALOG_MESSAGE_DETAILED");
            const std::size_t at = format.find("%s");
            message = format.substr(0, at) + shortened_host_name(*host_name) + format.substr(at + 2);
        }
        Alert prompt = promptOf("TRUST_DIALOG_HEADER", message, "TRUST_DIALOG_DENY_TRUST", "TRUST_DIALOG_ALLOW_TRUST");
        brockel_log_as("ask_user_to_trust", "Asking the user if they want to pair.");
        const std::uint64_t connectionNumber = trust.connection_number;
        const std::uint64_t serial = nextSerial();
        openPrompt(trust.trust_prompt, trust.trust_prompt_serial, serial);
        auto withdraw = present(prompt, [connectionNumber, serial](common::Result<AlertResponse> response) {
            const std::uint64_t answeredAt = seconds_since_boot();
            decision choice = decisionOf(response);
            if (!response && !response.error().is(common::PlatformError::Cancelled)) {
                brockel_log_as("ask_user_to_trust", "CFUserNotificationReceiveResponse returned %ld at time %llu connection %llu.",
                               static_cast<long>(response.error().code()), static_cast<unsigned long long>(answeredAt),
                               static_cast<unsigned long long>(connectionNumber));
                pairing_queue().sync([serial] { endTrustPrompt(serial); });
                return;
            }
            if (choice == decision::Trust && lockedOrLocking()) {
                showFailedNotice("TRUST_FAILED_HEADER", "TRUST_FAILED_TEXT");
                choice = decision::Cancelled;
            }
            switch (choice) {
            case decision::Cancelled:
                brockel_log_as("ask_user_to_trust", "The notification was cancelled at time %llu connection %llu.",
                               static_cast<unsigned long long>(answeredAt), static_cast<unsigned long long>(connectionNumber));
                pairing_queue().sync([serial] { endTrustPrompt(serial); });
                return;
            case decision::DontTrust:
                brockel_log_as("ask_user_to_trust", "User said don't trust at time %llu connection %llu.",
                               static_cast<unsigned long long>(answeredAt), static_cast<unsigned long long>(connectionNumber));
                pairing_queue().sync([=] { trigger_host_pair(false, connectionNumber, answeredAt, serial); });
                return;
            case decision::Unknown:
                brockel_log_as("ask_user_to_trust", "Unknown button %d at time %llu connection %llu.",
                               static_cast<int>(response->button), static_cast<unsigned long long>(answeredAt),
                               static_cast<unsigned long long>(connectionNumber));
                pairing_queue().sync([serial] { endTrustPrompt(serial); });
                return;
            case decision::Trust: break;
            }
            brockel_log_as("ask_user_to_trust", "User said trust at time %llu connection %llu.",
                           static_cast<unsigned long long>(answeredAt), static_cast<unsigned long long>(connectionNumber));
            if (!hasPasscode()) {
                pairing_queue().sync([=] { trigger_host_pair(true, connectionNumber, answeredAt, serial); });
                return;
            }
            brockel_log_as("ask_user_to_trust", "Prompting user for passcode.");
            pairing_queue().sync([=] {
                askUserForPasscode(pairing_trust_state(), [=](bool success) {
                    brockel_log_as("ask_user_to_trust", "%s", success ? "Passcode authentication succeeded."
                                                                : "Passcode authentication failed.");
                    pairing_queue().sync([=] {
                        if (success) trigger_host_pair(true, connectionNumber, answeredAt, serial);
                        else endTrustPrompt(serial);
                    });
                });
            });
        });
        if (!withdraw) {
            // Nothing is shown: the host's next ask tries again.
            brockel_log_as("ask_user_to_trust", "Failed to create user notification.");
            endTrustPrompt(serial);
        }
        // The answer may have come (and ended the prompt) before the handle is back.
        if (trust.trust_prompt_serial == serial) trust.trust_prompt = withdraw;
    });
    return answer;
}

std::optional<std::string> ask_user_to_trust_ptp() {
    std::optional<std::string> answer = "UserDeniedPTP";
    pairing_queue().sync([&] {
        trust_state& trust = pairing_trust_state();
        if (!trust.host_attached) {
            answer = "ServiceProhibited";
            return;
        }
        if (trust.denied_connection == trust.connection_number) {
            brockel_log_as("ask_user_to_trust_ptp", "Denied ptp access from connection %llu since we're still on that connection.",
                           static_cast<unsigned long long>(trust.connection_number));
            return;
        }
        if (trust.allowed_connection != 0) {
            if (trust.allowed_connection == trust.connection_number) {
                brockel_log_as("ask_user_to_trust_ptp", "Allowed ptp from connection %llu since we're still on that connection.",
                               static_cast<unsigned long long>(trust.connection_number));
                if (auto* platform = pairing_env().platform)
                    platform->post_notification("com.tamsor.mobile.brockel.trusted_ptp_attached");
                answer.reset();
                return;
            }
            brockel_log_as("ask_user_to_trust_ptp", "Ignoring user-allowed ptp from connection %llu since we're now at connection %llu.",
                           static_cast<unsigned long long>(trust.allowed_connection),
                           static_cast<unsigned long long>(trust.connection_number));
            trust.allowed_connection = 0;
            trust.trust_time = 0;
        }
        answer = "PTPDialogResponsePending";
        if (trust.ptp_prompt) return;
        Alert prompt = promptOf("RIDAR_PTP_DIALOG_HEADER", text("RIDAR_PTP_DIALOG_MESSAGE"), "RIDAR_PTP_DIALOG_DENY_TRUST",
                                "RIDAR_PTP_DIALOG_ALLOW_TRUST");
        brockel_log_as("ask_user_to_trust_ptp", "Asking the user if they want to allow ptp.");
        const std::uint64_t connectionNumber = trust.connection_number;
        const std::uint64_t serial = nextSerial();
        openPrompt(trust.ptp_prompt, trust.ptp_prompt_serial, serial);
        auto withdraw = present(prompt, [connectionNumber, serial](common::Result<AlertResponse> response) {
            const char* function = "ask_user_to_trust_ptp";
            const auto at = static_cast<unsigned long long>(seconds_since_boot());
            const auto number = static_cast<unsigned long long>(connectionNumber);
            bool allowed = false;
            if (!response && !response.error().is(common::PlatformError::Cancelled)) {
                brockel_log_as(function, "CFUserNotificationReceiveResponse returned %ld at time %llu connection %llu.",
                               static_cast<long>(response.error().code()), at, number);
            } else {
                switch (decisionOf(response)) {
                case decision::Trust:
                    if (!lockedOrLocking()) {
                        allowed = true;
                        break;
                    }
                    showFailedNotice("RIDAR_PTP_FAILED_HEADER", "RIDAR_PTP_FAILED_TEXT");
                    [[fallthrough]];
                case decision::Cancelled:
                    brockel_log_as(function, "The notification was cancelled at time %llu connection %llu.", at, number);
                    break;
                case decision::DontTrust:
                    brockel_log_as(function, "User said don't trust ptp at time %llu connection %llu.", at, number);
                    break;
                case decision::Unknown:
                    brockel_log_as(function, "Unknown button %d at time %llu connection %llu.",
                                   static_cast<int>(response->button), at, number);
                    break;
                }
            }
            pairing_queue().sync([=] {
                trust_state& trust = pairing_trust_state();
                if (trust.ptp_prompt_serial != serial) return;  // closed at detach
                if (allowed) {
                    brockel_log_as(function, "User said trust at time ptp %llu connection %llu.", at, number);
                    if (connectionNumber > trust.allowed_connection) {
                        trust.allowed_connection = connectionNumber;
                        trust.trust_time = seconds_since_boot();
                        if (auto* platform = pairing_env().platform)
                            platform->post_notification("com.tamsor.mobile.brockel.trusted_ptp_attached");
                    }
                } else if (connectionNumber > trust.denied_connection) {
                    trust.denied_connection = connectionNumber;
                }
                closePrompt(trust.ptp_prompt, trust.ptp_prompt_serial);
            });
        });
        if (!withdraw) {
            brockel_log_as("ask_user_to_trust_ptp", "Failed to create user notification.");
            closePrompt(trust.ptp_prompt, trust.ptp_prompt_serial);
        }
        if (trust.ptp_prompt_serial == serial) trust.ptp_prompt = withdraw;
    });
    return answer;
}

void askUserForPasscode(trust_state& trust, std::function<void(bool)> done) {
    Alert prompt;
    prompt.header = text("TRUST_DIALOG_HEADER");
    prompt.message = text("TRUST_DIALOG_MESSAGE_SIMPLE");
    prompt.defaultButton = "Cancel";
    prompt.alternateButton = "OK";
    prompt.textField = platform::alerts::AlertTextField{"Passcode", true};
    prompt.timeout = std::chrono::seconds(kPasscodeWaitSeconds);
    const std::uint64_t serial = nextSerial();
    trust.passcode_prompt_serial = serial;
    trust.passcode_prompt = [] {};
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
    auto withdraw = present(prompt, [shared, serial](common::Result<AlertResponse> response) {
        bool success = false;
        if (!response) {
            if (response.error().is(common::PlatformError::Timeout))
                brockel_log_as("askUserForPasscode", "Timed out waiting %d minutes for passcode.", kPasscodeWaitSeconds / 60);
            else brockel_log_as("askUserForPasscode", "Passcode policy evaluation FAILED: %s", response.error().description());
        } else if (response->button == AlertButton::Alternate) {
            const auto& check = pairing_env().check_passcode;
            success = check && check(response->text);
            if (!success) brockel_log_as("askUserForPasscode", "Passcode policy evaluation FAILED: %s", "wrong passcode");
        }
        pairing_queue().sync([serial] {
            trust_state& trust = pairing_trust_state();
            if (trust.passcode_prompt_serial != serial) return;
            trust.passcode_prompt = nullptr;
            trust.passcode_prompt_serial = 0;
        });
        (*shared)(success);
    });
    if (!withdraw) {
        brockel_log_as("askUserForPasscode", "Failed to allocate LAContext.");
        trust.passcode_prompt = nullptr;
        trust.passcode_prompt_serial = 0;
        platform::Queue::global().async([shared] { (*shared)(false); });
        return;
    }
    if (trust.passcode_prompt_serial == serial) trust.passcode_prompt = withdraw;
}

void close_prompts(trust_state& trust) {
    // Withdrawn prompts answer later, as cancelled; their slots are free at once.
    for (auto* prompt : {&trust.passcode_prompt, &trust.trust_prompt, &trust.ptp_prompt})
        if (auto withdraw = std::move(*prompt)) withdraw();
    trust.passcode_prompt = nullptr;
    trust.passcode_prompt_serial = 0;
    closePrompt(trust.trust_prompt, trust.trust_prompt_serial);
    closePrompt(trust.ptp_prompt, trust.ptp_prompt_serial);
}

void close_prompts() {
    pairing_queue().sync([] { close_prompts(pairing_trust_state()); });
}

}  // namespace brockeld
