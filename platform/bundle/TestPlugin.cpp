// A plug-in for the bundle tests: one module initializer and one legacy factory.

#include <cstring>

#include "platform/bundle/PluginModel.h"

namespace {

int gInitialized = 0;

struct Interface {
    const void* table;
    int refs;
};

std::int32_t queryInterface(void* self, WristPluginUuid, void** out);
std::uint32_t addRef(void* self) { return static_cast<std::uint32_t>(++static_cast<Interface*>(self)->refs); }
std::uint32_t release(void* self) { return static_cast<std::uint32_t>(--static_cast<Interface*>(self)->refs); }
void install(void*) { gInitialized += 10; }

struct Table {
    WristPluginBaseTable base;
    void (*install)(void* self);
};
const Table kTable{{nullptr, queryInterface, addRef, release}, install};
Interface gInstance{&kTable, 0};

std::int32_t queryInterface(void* self, WristPluginUuid, void** out) {
    addRef(self);
    *out = self;
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void TestModuleInitializer(int* counter) { *counter += ++gInitialized; }

extern "C" __attribute__((visibility("default"))) void* TestFactory(void*, const WristPluginUuid*) {
    addRef(&gInstance);
    return &gInstance;
}

extern "C" __attribute__((visibility("default"))) int TestInitializedCount() { return gInitialized; }
