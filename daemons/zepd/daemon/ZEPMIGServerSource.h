#pragma once
// A Mach-style service on a receive port: each request runs through the service's routine table
// on the port's queue and is answered on its reply port with the request's id + 100 (-303 for an
// id the table does not serve; a routine's -305 leaves the request unanswered). While a routine
// runs, ZEPGetContextForCalloutCurrentMIGServerSource() answers the source's context on that
// thread. A reply that cannot be sent for another reason than a gone or full reply port is
// reported on standard error.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/MachPort.h"

namespace zepd {

class ZEPMIGServerSource {
public:
    // Serves `port` on `queue` from now on; none when the port cannot take a handler.
    static std::unique_ptr<ZEPMIGServerSource> create(platform::ipc::RoutineTable subsystem, platform::ipc::ReceivePort port,
                                                      platform::Queue queue, void* context = nullptr);
    ~ZEPMIGServerSource();
    ZEPMIGServerSource(const ZEPMIGServerSource&) = delete;
    ZEPMIGServerSource& operator=(const ZEPMIGServerSource&) = delete;

    const platform::ipc::ReceivePort& port() const { return port_; }
    void* context() const { return context_; }
    // "<CFRunLoopSource MIG Server> {port = N, subsystem = 0x…, context = 0x…}"
    std::string description() const;

private:
    ZEPMIGServerSource(std::shared_ptr<const platform::ipc::RoutineTable> subsystem, platform::ipc::ReceivePort port,
                       void* context);

    std::shared_ptr<const platform::ipc::RoutineTable> subsystem_;
    platform::ipc::ReceivePort port_;
    void* context_;
    std::uint32_t number_;
};

// Within a routine a ZEPMIGServerSource called on this thread: that source's context; else none.
void* ZEPGetContextForCalloutCurrentMIGServerSource();

}  // namespace zepd
