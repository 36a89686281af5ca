#pragma once
// What the test hosts of plug-in bundles share: they write their log (every level, private
// values shown) to a host file, wait for "go" on their standard input, load a bundle from the
// device root and create its principal class once, and say "ready <class>" or "error <why>".

#include <memory>
#include <string>

#include "common/core/Result.h"
#include "platform/runtime/Runtime.h"

namespace platform::testkit {

// Sends the log to `logFile` and waits for "go"; false when either fails.
bool prepareBundleHost(const char* logFile);
// Loads the bundle at `bundleDevicePath` (kept loaded for the life of the process) and makes
// one instance of its principal class; `className` gets the class's name.
common::Result<std::shared_ptr<runtime::Object>> loadPrincipalObject(const std::string& bundleDevicePath, std::string& className);
// "ready <class>" on the standard output.
void sayReady(const std::string& className);
// "error <why>" on the standard output; the exit status to return.
int refuseToHost(const std::string& why);

}  // namespace platform::testkit
