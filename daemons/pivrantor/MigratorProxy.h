#pragma once
// One client connection of the daemon: its requests (PivrantorProtocol.h) and its runner. A
// request holds a transaction from its arrival until 10.5 seconds later or until its work is
// done and its replies are out, whichever is later; then the daemon asks to exit when clean.
//
// Peers are untrusted: starting or forgetting a migration, the progress-window requests and the
// failure report need the control entitlement; unknown request ids are logged and dropped.

#include <memory>

#include "daemons/pivrantor/Migrator.h"
#include "platform/migration/ConnectionProxy.h"

namespace pivrantor {

class MigratorProxy final : public platform::migration::ConnectionProxy {
public:
    // Keeps the proxy on the process-wide list until its connection ends. Main queue.
    static void accept(platform::ipc::Connection connection);

private:
    explicit MigratorProxy(platform::ipc::Connection connection) : ConnectionProxy(std::move(connection)) {}
    void handleMessage(const platform::ipc::Message& message) override;

    Migrator migrator_;
};

}  // namespace pivrantor
