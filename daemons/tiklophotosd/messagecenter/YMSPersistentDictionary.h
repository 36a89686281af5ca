#pragma once
// A small SQLite key/value table of archived objects with an expiry date per row: the message
// centre's store of outstanding messages ("kvs": k0 key, d0 expiry in seconds since
// 2001-01-01, v0 keyed archive). Opening a file SQLite cannot read deletes it and starts afresh;
// a second failure stops the process (after deleting the keep-alive marker, so it is not
// started again). Used on one queue: the one current when it is made.

#include <functional>
#include <memory>
#include <string>

#include "common/archive/Archivable.h"
#include "platform/sqlite/Database.h"

namespace tiklophotosd {

class YMSPersistentDictionary {
public:
    // Called with key, object and expiry; setting `stop` ends the walk.
    using Visitor = std::function<void(const std::string& key, const common::archive::ObjectPtr& object, common::Date expires, bool& stop)>;

    // `devicePath`: the database file; `objectClass`: the one class stored.
    YMSPersistentDictionary(std::string devicePath, std::string objectClass);

    void setObject(const common::archive::Archivable& object, const std::string& key, common::Date expires);
    common::archive::ObjectPtr objectForKey(const std::string& key);
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
    // In ascending expiry; rows that cannot be read are skipped and deleted after the walk.
    void enumerateObjectsSortedByExpirationDate(const Visitor& visitor);

private:
    void openDatabase(bool secondTry);
    [[noreturn]] void raiseException(const common::Error& error);
    common::archive::ObjectPtr objectFromData(const common::Bytes& data);

    std::string devicePath_;
    std::string objectClass_;
    std::unique_ptr<platform::sqlite::Database> db_;
};

}  // namespace tiklophotosd
