#pragma once
// Loads every bundle of the plug-in folder: module plug-ins get a record and a queue and have
// their initializer submitted into `initializers`; legacy plug-ins are installed right here,
// on the calling (main) thread.

#include <filesystem>

#include "platform/dispatch/Group.h"

namespace occurrel {

inline constexpr const char* kPluginFolder = "/System/Library/EventAgentPlugins";

void loadPlugins(const std::filesystem::path& hostFolder, const platform::Group& initializers);

}  // namespace occurrel
