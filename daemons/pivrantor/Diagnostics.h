#pragma once
// Stackshot reports of incidents, written as crash reports named "stacks+com.tamsor.pivrantor-
// <date>-<n>.ips" with the incident's details as the reason, the code 0xbadedbad and this
// process's pid, then the state of every thread of this process and, when the plug-in's wrapper
// is known, of the wrapper's. Callable from any thread.

#include <sys/types.h>

#include "daemons/pivrantor/Incident.h"

namespace pivrantor {

inline constexpr std::uint64_t kStackshotCode = 0xbadedbad;

enum class Capture { Synchronous, Asynchronous };

void captureDiagnosticsForIncident(const Incident& incident, Capture capture, pid_t wrapper = 0);

}  // namespace pivrantor
