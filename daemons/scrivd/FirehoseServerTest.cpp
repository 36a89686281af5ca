// The firehose server in this process: its drains seen through the handlers it calls.

#include "daemons/scrivd/FirehoseServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/firehose/FirehoseClient.h"
#include "platform/ipc/IpcTestSupport.h"
#include "platform/ipc/MachPort.h"

namespace scrivd {
namespace {

constexpr const char* kWakeUpService = "com.example.scrivd.firehose-wake-ups";
// Only a guard against a hang: every wait below ends on what it waits for.
constexpr auto kWakeUpGuard = std::chrono::seconds(10);

// What the server told, in order. `served` holds each I/O chunk's client, and null where the
// marker queued behind the first drain ran.
struct WakeUpRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<const FirehoseClientObject*> connected;
    int died = 0;
    bool markerQueued = false, markerRan = false, complete = false;
    std::vector<const FirehoseClientObject*> served;

    template <class Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWakeUpGuard, predicate);
    }
};

class FirehoseServerWakeUps : public platform::ipc::testing::DeviceRootFixture {};

// The server is a process-wide singleton: this file keeps to one test of it (ctest runs each
// test in a process of its own).
TEST_F(FirehoseServerWakeUps, FiveClientsWokenAtOnceAreServedFourThenTheOtherWorkThenTheFifth) {
    auto record = std::make_shared<WakeUpRecord>();
    auto port = platform::ipc::ReceivePort::checkIn(kWakeUpService);
    ASSERT_TRUE(port);
    FirehoseServer& server = FirehoseServer::shared();
    server.setup(std::move(*port), [record](FirehoseClientObject& client, int event, const void*) {
        std::lock_guard lock(record->mutex);
        if (event == kEventConnected) record->connected.insert(&client);
        if (event == kEventDied) ++record->died;
        record->changed.notify_all();
    });
    server.start();

    std::vector<std::shared_ptr<platform::firehose::FirehoseClient>> clients;
    for (int i = 0; i < 5; ++i) {
        platform::firehose::FirehoseClient::Options options;
        options.service = kWakeUpService;
        auto client = platform::firehose::FirehoseClient::connect(options);
        ASSERT_TRUE(client);
        // Written, not flushed: no push reaches the I/O queue, and the snapshot hands the
        // unflushed chunk to its handler from that client's drain.
        ASSERT_TRUE((*client)->writeLog(platform::firehose::kStreamPersist, 0, "wake-up " + std::to_string(i)));
        clients.push_back(*client);
    }
    ASSERT_TRUE(record->waitFor([&] { return record->connected.size() == 5; }));

    // A snapshot wakes every client's I/O side in one block of the I/O queue, so all five are
    // queued before the wake-up queue's firing runs (pushes reach that queue from the reactor
    // at moments a test cannot see).
    server.snapshot([record](FirehoseClientObject* client, int event, const void*) {
        std::lock_guard lock(record->mutex);
        if (event == kSnapshotComplete) record->complete = true;
        if (event == kEventIoChunk) {
            record->served.push_back(client);
            // Work queued on the I/O queue while the firing runs: it must come before the fifth.
            if (!std::exchange(record->markerQueued, true)) {
                FirehoseServer::shared().queue(1).async([record] {
                    std::lock_guard markerLock(record->mutex);
                    record->served.push_back(nullptr);
                    record->markerRan = true;
                    record->changed.notify_all();
                });
            }
        }
        record->changed.notify_all();
    });
    ASSERT_TRUE(record->waitFor([&] { return record->complete && record->markerRan; }));

    {
        std::lock_guard lock(record->mutex);
        ASSERT_EQ(record->served.size(), 6u);
        EXPECT_EQ(record->served[4], nullptr) << "the marker did not run between the fourth client and the fifth";
        std::set<const FirehoseClientObject*> seen;
        for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) {
            EXPECT_NE(record->served[i], nullptr);
            seen.insert(record->served[i]);
        }
        EXPECT_EQ(seen, record->connected) << "each client's chunk once";
    }

    // The clients gone, the server lets go of each before the test's device root goes.
    clients.clear();
    EXPECT_TRUE(record->waitFor([&] { return record->died == 5; }));
    server.cancelClients();
}

}  // namespace
}  // namespace scrivd
