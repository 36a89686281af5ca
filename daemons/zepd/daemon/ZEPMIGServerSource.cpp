/*
 * Runs a routine table on a receive port. The port's handler and the source object share the
 * table, and each request passes through the table with the source's context set in a thread-local
 * variable, where a routine can read it. Destroying the source cancels the port.
 */
#include "daemons/zepd/daemon/ZEPMIGServerSource.h"

#include <atomic>
#include <cstdio>

namespace zepd {

namespace {

// The context of the source whose routine runs on this thread.
thread_local void* currentContext = nullptr;

// Numbers go up by 4 from 0x1003, so description() shows port 4099 for the first source and 4103
// for the second.
std::uint32_t nextPortNumber() {
    static std::atomic<std::uint32_t> number{0x1003};
    return number.fetch_add(4);
}

}  // namespace

std::unique_ptr<ZEPMIGServerSource> ZEPMIGServerSource::create(platform::ipc::RoutineTable subsystem,
                                                               platform::ipc::ReceivePort port, platform::Queue queue,
                                                               void* context) {
    auto table = std::make_shared<platform::ipc::RoutineTable>(std::move(subsystem));
    table->setSendErrorHandler([](std::int32_t code) {
        std::fprintf(stderr, "<CFRunLoopSource MIG Server> mach_msg send error in reply: %s\n",
                     platform::ipc::machErrorString(code).c_str());
    });
    std::unique_ptr<ZEPMIGServerSource> source(new ZEPMIGServerSource(table, port, context));
    // The handler captures the shared table and the bare context, not the source. The context is
    // not owned, so it must outlive the requests served with it.
    port.setHandler(std::move(queue), [table, context](platform::ipc::MachMessage request) {
        currentContext = context;
        table->handle(request);
        // Cleared so that later work on this thread sees no context.
        currentContext = nullptr;
    });
    port.activate();
    return source;
}

ZEPMIGServerSource::ZEPMIGServerSource(std::shared_ptr<const platform::ipc::RoutineTable> subsystem,
                                       platform::ipc::ReceivePort port, void* context)
    : subsystem_(std::move(subsystem)), port_(std::move(port)), context_(context), number_(nextPortNumber()) {}

ZEPMIGServerSource::~ZEPMIGServerSource() { port_.cancel(); }

std::string ZEPMIGServerSource::description() const {
    char text[160];
    std::snprintf(text, sizeof text, "<CFRunLoopSource MIG Server> {port = %u, subsystem = %p, context = %p}", number_,
                  static_cast<const void*>(subsystem_.get()), context_);
    return text;
}

void* ZEPGetContextForCalloutCurrentMIGServerSource() { return currentContext; }

}  // namespace zepd
