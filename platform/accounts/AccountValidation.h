#pragma once
// The data-access check of an account with its server, before the account is saved: a CalDAV or
// CardDAV account answers an OPTIONS request with its user name and password (basic
// authentication); an LDAP account accepts a simple bind. The account's credential is sent only
// to the account's own server and never logged.
//
// The completion runs once, on a global queue: success when the server accepted the account,
// else an error of kValidationErrorDomain (or another domain for a failure of no known kind).

#include "common/core/Callback.h"
#include "platform/accounts/AccountStore.h"

namespace platform::accounts {

inline constexpr std::string_view kValidationErrorDomain = "TGDAAccountValidationDomain";
inline constexpr std::int64_t kValidationErrorNoConnection = 100;
inline constexpr std::int64_t kValidationErrorUnknown = 101;
inline constexpr std::int64_t kValidationErrorInvalidCredentials = 102;

// Data-access account properties the validation reads (and the handlers write).
inline constexpr std::string_view kPropertyUseSSL = "UseSSL";
inline constexpr std::string_view kPropertyPort = "Port";
inline constexpr std::string_view kPropertyPrincipalURL = "PrincipalURL";

// An account of a type without a check passes.
void checkValidity(const Account& account, common::Completion<void> completion);

// The request URL of a DAV account: its principal URL, else the server's root, over https when
// the account uses SSL; the port when one is set.
std::string davValidationURL(const Account& account);

}  // namespace platform::accounts
