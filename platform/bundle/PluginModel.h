#pragma once
// The binary contract of legacy factory plug-ins: the Info.plist key "CFPlugInFactories" maps
// factory identifiers to function names; a factory takes an allocator and a plug-in type and
// answers an instance; every instance and interface starts with a pointer to a table whose
// first slots are reserved, query-interface, add-reference and release, followed by the
// interface's own operations. Plain C layout, so plug-ins built apart from the host agree.

#include <cstdint>

#include "common/value/Value.h"

extern "C" {

struct WristPluginUuid {
    std::uint8_t bytes[16];
};

// Every interface table begins with these four slots.
struct WristPluginBaseTable {
    void* reserved;
    // 0 on success, and *out holds the interface with one reference added for the caller.
    std::int32_t (*queryInterface)(void* self, WristPluginUuid interfaceId, void** out);
    std::uint32_t (*addRef)(void* self);
    std::uint32_t (*release)(void* self);
};

// allocator: unused by our plug-ins, kept for the layout; type: the plug-in type asked for.
typedef void* (*WristPluginFactory)(void* allocator, const WristPluginUuid* type);

}

namespace platform::bundle {

inline constexpr std::string_view kPluginFactoriesKey = "CFPlugInFactories";

WristPluginUuid pluginUuid(const common::Uuid& uuid);
bool operator==(const WristPluginUuid& a, const WristPluginUuid& b);

// The base table of an instance or interface pointer.
inline const WristPluginBaseTable* pluginTable(void* object) { return *static_cast<WristPluginBaseTable**>(object); }

}  // namespace platform::bundle
