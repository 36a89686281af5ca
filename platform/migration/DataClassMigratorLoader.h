#pragma once
// Finding a plug-in's principal class: the wrapper loads the bundle's executable, whose static
// initializer registers the class under the name its Info.plist gives as principal class.
//
//   class ContactsMigrator final : public platform::migration::DataClassMigrator { ... };
//   WRIST_REGISTER_MIGRATOR(ContactsMigrator, "ContactsMigrator");

#include <memory>
#include <string_view>

#include "common/core/Result.h"
#include "platform/migration/DataClassMigrator.h"

namespace platform::migration {

// The runtime class every principal class derives from (registered on first use).
const runtime::Class& dataClassMigratorClass();

template <class T>
runtime::Class& registerMigratorClass(std::string name) {
    return runtime::Registry::shared().registerClass(std::move(name), dataClassMigratorClass().name(),
                                                     [] { return std::make_shared<T>(); });
}

#define WRIST_REGISTER_MIGRATOR(Type, name) \
    static ::platform::runtime::Class& WRIST_CONCAT(wristMigratorClass_, __LINE__) = \
        ::platform::migration::registerMigratorClass<Type>(name)

// An instance of the principal class of the bundle at `devicePath`, which must be a ".migrator"
// item of the plug-in directory that Bundle::open accepts as root-owned. The executable stays
// loaded for the life of the process.
common::Result<std::shared_ptr<DataClassMigrator>> dataClassMigratorForBundleAtPath(std::string_view devicePath);

}  // namespace platform::migration
