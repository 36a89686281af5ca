#pragma once
// The mail framework's check of one mail server before its account is made: the server's
// greeting, TLS when the account uses SSL, then a login with the account's user name and
// password (IMAP LOGIN, POP USER and PASS, SMTP AUTH PLAIN after EHLO). The password goes to the
// account's own server only and is never logged.
//
// The completion runs once, on a global queue: success, or an error of kMailValidationErrorDomain.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Callback.h"

namespace platform::accounts {

inline constexpr std::string_view kMailValidationErrorDomain = "TGMailValidationErrorDomain";
// The server cannot be reached, or did not answer in time.
inline constexpr std::int64_t kMailErrorConnectionFailed = 1030;
// The server refused the user name or password.
inline constexpr std::int64_t kMailErrorLoginFailed = 1032;
// The server does not speak the protocol (its greeting or an answer is not one).
inline constexpr std::int64_t kMailErrorNotAMailServer = 1043;
// TLS could not be set up or the server's certificate is not trusted.
inline constexpr std::int64_t kMailErrorSecureConnectionFailed = 1044;
// The server offers no login the device can use.
inline constexpr std::int64_t kMailErrorNoLoginMechanism = 1045;

enum class MailProtocol { IMAP, POP, SMTP };

struct MailServer {
    MailProtocol protocol = MailProtocol::IMAP;
    std::string host;
    std::uint16_t port = 0;  // 0: the protocol's port (with or without SSL)
    bool ssl = false;
    std::string username;
    std::optional<std::string> password;
    // SMTP without authentication only greets.
    bool authenticate = true;
};

void validateMailServer(MailServer server, common::Completion<void> completion);

}  // namespace platform::accounts
