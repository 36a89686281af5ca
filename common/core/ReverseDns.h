#pragma once
// Reverse-DNS identifiers ("com.tamsor.zepd.connection") name services, queues, log
// subsystems, preference domains and notifications. A label is letters, digits, hyphens and
// underscores (the system's notification names use underscores, "...first_unlock"; some
// component names begin with a hyphen); an identifier has at least two labels.

#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

bool isValidReverseDnsLabel(std::string_view label);
bool isValidReverseDns(std::string_view identifier);

// The parts joined with "."; a part may itself hold several labels ("com.tamsor", "zepd").
std::string joinReverseDns(std::initializer_list<std::string_view> parts);

// The error-domain form: a component prefix followed by "ErrorDomain" ("KXInstaller" ->
// "KXInstallerErrorDomain").
std::string errorDomainName(std::string_view componentPrefix);

// The queue-label form: the owner's identifier, then what the queue is for
// ("com.tamsor.zepd", "courier" -> "com.tamsor.zepd.courier").
std::string queueLabel(std::string_view ownerIdentifier, std::string_view purpose);

}  // namespace common
