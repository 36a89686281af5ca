#pragma once
// The legacy factory plug-in contract of the event-agent host: the factory named in
// "CFPlugInFactories" under kOccurrelFactoryId makes an instance of kOccurrelPluginTypeId that
// answers kOccurrelInterfaceId with an `IOccurrel` interface; the host calls install once, on
// its main thread.

#include <string_view>

#include "platform/bundle/PluginModel.h"

inline constexpr std::string_view kOccurrelFactoryId = "FB86416D-6164-2070-726F-70735C216EC0";
inline constexpr std::string_view kOccurrelPluginTypeId = "FC86416D-6164-2070-726F-70735C216EC0";
inline constexpr std::string_view kOccurrelInterfaceId = "FD86416D-6164-2070-726F-70735C216EC0";

struct IOccurrelTable {
    WristPluginBaseTable base;
    void (*install)(void* self);
};
