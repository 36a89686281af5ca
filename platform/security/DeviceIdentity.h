#pragma once
// The device's own identity: an RSA key and its certificate, issued by the device CA, a root made
// once for each device root as a factory makes one for each device. Only root reads it: it sits
// in the platform's state folder (0600), beside the device's volumes, so erasing the data volume
// keeps it. Made on first use; whoever makes it first, every process then reads the same one.

#include "common/core/Result.h"
#include "platform/security/TlsStream.h"

namespace platform::security {

// With the device CA's certificate as its one intermediate. NotAvailable when it can be neither
// read nor made (a process without access to the state folder).
common::Result<TlsIdentity> deviceIdentity();

}  // namespace platform::security
