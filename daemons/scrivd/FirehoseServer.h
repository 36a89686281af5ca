#pragma once
// The firehose server: registrations on the check-in port, each client's memory and I/O side
// woken by its pushes and drained in order on the two drain queues, the drained positions told
// back, corrupted buffers detected, clients torn down when their ports lose every sender, and
// the logging-preferences cache handed to clients that ask.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/dispatch/Source.h"
#include "platform/firehose/FirehoseProtocol.h"
#include "platform/ipc/MachPort.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/traceruntime/TraceFiles.h"

namespace platform::kernellog {
class KernelLogHandle;
}

namespace scrivd {

// Events the server gives the daemon's handler.
enum FirehoseEvent : int {
    kEventConnected = 1,
    kEventDied = 2,
    kEventIoChunk = 3,
    kEventMemoryChunk = 4,
    kEventCorrupted = 5,
    kEventFinalized = 6,
};

// Events of a snapshot's handler besides the chunk events: its two sides start, it completes.
enum SnapshotEvent : int { kSnapshotIoStart = 1, kSnapshotMemoryStart = 2, kSnapshotComplete = 5 };

struct ConnectionInformation {
    std::uint32_t version = 1;
    const std::uint8_t* extra = nullptr;
    std::uint32_t extraSize = 0;
};

class FirehoseClientObject;
using FirehoseHandler = std::function<void(FirehoseClientObject& client, int event, const void* argument)>;
// The client is none for the start and completion events.
using SnapshotHandler = std::function<void(FirehoseClientObject* client, int event, const void* argument)>;

// A client as the daemon sees it; made only by the server.
class FirehoseClientObject : public std::enable_shared_from_this<FirehoseClientObject> {
public:
    ~FirehoseClientObject();
    // The process's unique id (0 for the kernel, all ones when its buffer holds none); stores the pid.
    std::uint64_t procId(pid_t* pid = nullptr) const;
    std::uint32_t euid() const { return euid_; }
    std::int32_t pidVersion() const { return pidVersion_; }
    pid_t pid() const { return pid_; }
    const std::uint8_t* metadataArea() const { return buffer() + platform::firehose::header::kMetadataArea; }
    const std::uint8_t* buffer() const { return mapping_.data(); }
    void* context() const { return context_.load(); }
    void* swapContext(void* next) { return context_.exchange(next); }
    void quarantine() { quarantined_ = true; }
    bool quarantined() const { return quarantined_; }
    // Visits the metadata chunks holding records, lowest first, under the metadata lock.
    void scanMetadata(const std::function<bool()>& shouldStart, const std::function<bool(const std::uint8_t*)>& visit) const;

private:
    friend class FirehoseServer;
    FirehoseClientObject() = default;
    platform::ipc::MemoryMapping mapping_;
    std::atomic<std::uint64_t> memorySent_{0}, memoryFlushed_{0}, ioSent_{0}, ioFlushed_{0};
    std::atomic<void*> context_{nullptr};
    std::array<platform::ipc::ReceivePort, 2> ports_;
    std::shared_ptr<const platform::ipc::SendRight> notification_;
    platform::SectionLock metadataLock_;
    pid_t pid_ = 0;
    std::int32_t pidVersion_ = 0;
    std::uint32_t euid_ = 0;
    std::atomic<std::uint16_t> state_{0};
    std::atomic<bool> corrupted_{false}, quarantined_{false};
    std::atomic<std::uint8_t> needsSnapshot_{0};  // bit per side
    FirehoseHandler handler_;
};

class FirehoseServer {
public:
    static FirehoseServer& shared();
    void setup(platform::ipc::ReceivePort checkIn, FirehoseHandler handler);
    void start();
    // kind 1: the I/O drain queue; kind 2: the memory drain queue.
    platform::Queue queue(int kind) const;
    // At termination: the listener and every user client's ports.
    void cancelClients();
    // True when there is no kernel client or it has been drained before in this boot.
    bool kernelDrainedBefore() const;
    // One snapshot of every client at a time: both sides' chunks, flushed or not, go to the
    // handler too; its completion event comes once every marked client was drained.
    void snapshot(SnapshotHandler handler);
    // Shares the logging-preferences cache with every client asking (an empty mapping withdraws
    // it), on the memory drain queue; `done` runs there once the new one is answered.
    void publishPreferences(platform::traceruntime::FileMapping cache, std::function<void()> done);

private:
    using Client = std::shared_ptr<FirehoseClientObject>;
    struct Snapshot {
        SnapshotHandler handler;
        platform::Group group;
    };
    void markClients(Snapshot& snapshot, int side);
    std::shared_ptr<Snapshot> snapshotFor(const FirehoseClientObject& client, int side) const;
    void leaveSnapshot(FirehoseClientObject& client, int side);
    void snapshotRemaining(FirehoseClientObject& client, int side, Snapshot& snapshot);
    void handleListener(platform::ipc::MachMessage message);
    std::int32_t registerClient(const platform::ipc::MachMessage& request);
    void resume(const Client& client, const ConnectionInformation& information);
    void handlePeer(const Client& client, int side, platform::ipc::MachMessage message);
    void wakeUp(const Client& client, int side);
    void pushWakeUp(const Client& client, int side);
    void queueDrain(int index);
    void drainQueued(const Client& client, int side);
    void drainOne(const Client& client, const std::shared_ptr<const platform::ipc::SendRight>& reply, int side);
    void corrupt(const Client& client, const std::shared_ptr<const platform::ipc::SendRight>& reply, int side);
    void cancelClient(const Client& client);
    void markCancelling(const Client& client, int side);
    void death(const Client& client);
    void finalize(const Client& client);
    void openKernelDevice();
    void kernelEvent();
    // Both sides' drains tell the kernel both positions: serialised, each telling the latest.
    std::int32_t kernelFlushed();

    platform::ipc::ReceivePort checkIn_;
    platform::Queue ioQueue_, memoryQueue_, snapshotGate_, kernelTelling_;
    mutable platform::SectionLock snapshotLock_;
    std::shared_ptr<Snapshot> snapshot_;
    FirehoseHandler handler_;
    platform::SectionLock listLock_;
    std::vector<Client> clients_;
    // Clients queued for a drain, by side and kind (index side + 2 × quarantined). A queue's
    // firing serves four clients (one quarantined) and then fires again behind the other work
    // of its drain queue, so quarantined clients get a quarter of the service.
    struct WakeUpQueue {
        platform::SectionLock lock;
        std::deque<Client> clients;
        bool fired = false;
    };
    std::array<WakeUpQueue, 4> wakeUps_;
    // The kernel's client, when the kernel log device exists; never cancelled.
    Client kernel_;
    std::shared_ptr<platform::kernellog::KernelLogHandle> kernelDevice_;
    platform::Source kernelSource_;
    // The published preferences: the daemon's mapping and the memory clients are handed.
    platform::SectionLock preferencesLock_;
    platform::traceruntime::FileMapping preferencesMapping_;
    std::shared_ptr<const platform::ipc::SharedMemory> preferencesEntry_;
};

}  // namespace scrivd
