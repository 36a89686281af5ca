#pragma once
// The data-access check of an account with its server, before the account is saved: a CalDAV,
// CardDAV or Exchange account answers an OPTIONS request with its user name and password (basic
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

// An Exchange account's service is kExchangeSyncPath on its host (which may carry a port), over
// https when the account uses SSL.
inline constexpr std::string_view kExchangeSyncPath = "/sync";
std::string exchangeServiceURL(const Account& account);

// The Exchange policy preflight: a POST of {"Command": "Provision", "PolicyKey"} as an XML
// property list to the service with "?Cmd=Provision", answered 200 with {"Status", "Features",
// "PolicyKey"}. Status "NoPolicy" has no policy to apply, "Policy" the features (a restriction
// dictionary) the device must comply with, "RemoteWipe" and "AccountOnlyWipe" what the server
// asks instead. Anything else fails with an error of kPolicyErrorDomain.
inline constexpr std::string_view kPolicyErrorDomain = "TGASPolicyErrorDomain";
struct PolicyOutcome {
    enum class Kind { NoPolicyUpdate, Features, RemoteWipe, AccountOnlyWipe };
    Kind kind = Kind::NoPolicyUpdate;
    common::Dictionary features;
    std::string policyKey;
};
void preflightExchangePolicy(const Account& account, const std::optional<std::string>& policyKey, common::Completion<PolicyOutcome> completion);
// 1 when a preflight error means the server could not be reached, 0 otherwise.
std::int64_t overSimplifiedStatusForError(const common::Error& error);

}  // namespace platform::accounts
