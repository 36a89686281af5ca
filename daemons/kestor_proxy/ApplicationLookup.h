#pragma once
// The lookup engine behind the installation proxy's "Lookup" and "Browse": walks the apps the
// app registry knows, filters them by the host's options and describes each as a dictionary of
// attributes from its registry record, its Info.plist and, on request, files of the app.

#include <functional>
#include <string>

#include "common/value/Value.h"

namespace kestorproxy {

using ApplicationSink = std::function<void(const std::string& identifier, common::Value description)>;

// Runs the walk, giving each app kept to `sink`, then the registry-identity entry when asked.
void _MixApplicationInfo(const common::Value& options, const std::string& clientName, const ApplicationSink& sink);
// Every description by bundle identifier.
common::Dictionary _LookupApplications(const common::Value& options, const std::string& clientName);
// Descriptions in batches of ten through `send`; always succeeds.
bool _BrowseApplications(const common::Value& options, const std::function<void(const common::Value& batch)>& send,
                         const std::string& clientName);

// A string becomes a one-element array; an array of strings stays; anything else is rejected.
std::optional<std::vector<std::string>> _ArrayForThing(const common::Value* thing);

}  // namespace kestorproxy
