#pragma once
// What a test that installs through kestord from its own process prepares once the device is up
// (kestord, its helper and the container manager among its components): the signing anchors,
// the mobile user's caches folder as the system ships it, and this process's entitlement to the
// registry's install and uninstall calls. Fails the test (a fatal failure) when it cannot.

#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace quarrishd::testing {

void prepareKestordInstalls(platform::testkit::CodeSigningAuthorities& authorities);

}  // namespace quarrishd::testing
