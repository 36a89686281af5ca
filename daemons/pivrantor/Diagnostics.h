#pragma once
// Stackshot reports of incidents, written as crash reports named "stacks+com.tamsor.pivrantor-
// <date>-<n>.ips" with the incident's details as the reason, the code 0xbadedbad and this
// process's pid. Callable from any thread.

#include "daemons/pivrantor/Incident.h"

namespace pivrantor {

inline constexpr std::uint64_t kStackshotCode = 0xbadedbad;

enum class Capture { Synchronous, Asynchronous };

void captureDiagnosticsForIncident(const Incident& incident, Capture capture);

}  // namespace pivrantor
