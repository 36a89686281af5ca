// The Bluetooth LE radio of the paired link as a wrist peripheral and the phone's central meet
// it: power state, services and advertising, pairing by passkey (accepted, wrong, timed out,
// refused), pipes to a registered endpoint with partial writes and the far end closing.
#include <gmock/gmock.h>

#include <sys/socket.h>

#include <functional>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/ScalablePipe.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/central/TestCentral.h"
#include "tests/peers/phone/InProcessLink.h"

namespace peers::central {
namespace {

namespace bt = platform::bluetooth;
using ::testing::ElementsAre;

// TestCentral::find() compares this text exactly, so its spelling and case must match on both
// sides.
constexpr const char* kService = "7B5C9A3E-1F2D-4C8B-9E6A-0D4F3B2A1C5E";

// Everything the wrist's side heard, on the main queue.
class Recorder : public bt::PeripheralManagerDelegate, public bt::PairingAgentDelegate, public bt::ScalablePipeManagerDelegate,
                 public bt::StreamDelegate {
public:
    // The state goes in as its number: SetUp waits for "state 5" before a test begins, and the
    // last test waits for "state 4" once the radio is off.
    void peripheralManagerDidUpdateState(bt::PeripheralManager& m) override { heard.push_back("state " + std::to_string(static_cast<int>(m.state()))); }
    void peripheralManagerDidAddService(bt::PeripheralManager&, const std::string&, const std::optional<common::Error>& e) override {
        heard.push_back(e ? "service failed" : "service added");
    }
    void peripheralManagerDidStartAdvertising(bt::PeripheralManager&, const std::optional<common::Error>& e) override {
        heard.push_back(e ? "advertising failed" : "advertising");
    }
    // The peer and its passkey are kept because the tests answer the request later, outside this
    // callback.
    void pairingAgentPeerDidRequestPairing(bt::PairingAgent&, const bt::Central& peer, std::int64_t type, std::optional<std::uint32_t> key) override {
        central = peer;
        passkey = key;
        heard.push_back("request " + std::to_string(type));
    }
    void pairingAgentPeerDidCompletePairing(bt::PairingAgent&, const bt::Central&) override { heard.push_back("paired"); }
    // The code is part of the text, so "failed 0" for a wrong passkey and "failed 6" for a
    // time-out can be waited for separately.
    void pairingAgentPeerDidFailToCompletePairing(bt::PairingAgent&, const bt::Central&, const common::Error& e) override {
        heard.push_back("failed " + std::to_string(e.code()));
    }
    void pairingAgentPeerDidUnpair(bt::PairingAgent&, const bt::Central&) override { heard.push_back("unpaired"); }
    void scalablePipeManagerDidUpdateState(bt::ScalablePipeManager& m) override { heard.push_back("pipes " + std::to_string(static_cast<int>(m.state()))); }
    void scalablePipeManagerDidRegisterEndpoint(bt::ScalablePipeManager&, const std::string& name, const std::optional<common::Error>& e) override {
        heard.push_back((e ? "endpoint failed " : "endpoint ") + name);
    }
    // Holding the pipe lets a test fetch its output stream after the callback has returned.
    void scalablePipeManagerPipeDidConnect(bt::ScalablePipeManager&, const std::shared_ptr<bt::ScalablePipe>& p) override {
        pipe = p;
        heard.push_back("pipe " + p->name());
    }
    void scalablePipeManagerPipeDidDisconnect(bt::ScalablePipeManager&, const std::shared_ptr<bt::ScalablePipe>&, const std::optional<common::Error>&) override {
        heard.push_back("pipe closed");
    }
    // The event is counted before onEvent runs, and onEvent stays empty unless a test sets it.
    void streamHandleEvent(bt::OutputStream&, bt::StreamEvent event) override {
        if (event == bt::StreamEvent::HasSpaceAvailable) ++spaceEvents;
        if (onEvent) onEvent(event);
    }

    // Everything heard, in order of arrival. Nothing is removed except by requestAndAccept(),
    // which clears the list.
    std::vector<std::string> heard;
    std::optional<bt::Central> central;
    std::optional<std::uint32_t> passkey;
    std::shared_ptr<bt::ScalablePipe> pipe;
    int spaceEvents = 0;
    std::function<void(bt::StreamEvent)> onEvent;
};

class BluetoothRadioTest : public ::testing::Test {
protected:
    // Builds the phone's side before the wrist's: the link, the central on its phone root, then
    // the peripheral manager. Waiting for "state 5" means that each test starts with the radio
    // ready for services.
    void SetUp() override {
        ASSERT_TRUE(common::fs::createSkeleton(root_.path()));
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto central = TestCentral::connect(link_->phoneRoot());
        ASSERT_TRUE(central) << central.error().description();
        central_.emplace(std::move(*central));
        peripheral_ = bt::PeripheralManager::create(recorder_);
        peripheral_->sharedPairingAgent().setDelegate(recorder_);
        ASSERT_TRUE(hears("state 5"));
    }
    // Takes things down in the reverse of the order they were made, so the link outlasts
    // everything that talks through it.
    void TearDown() override {
        pipes_.reset();
        peripheral_.reset();
        central_.reset();
        link_.reset();
    }
    // Runs the main queue until the recorder heard `what` (a bound of 20 s fails the test).
    bool hears(const std::string& what) {
        // Entries are matched whole and not consumed. "advertising failed" does not satisfy a wait
        // for "advertising", but an event heard earlier satisfies a new wait at once, so the list
        // must be cleared before waiting for the same event again.
        return platform::testkit::runMainLoopUntil(
            [&] { return std::find(recorder_->heard.begin(), recorder_->heard.end(), what) != recorder_->heard.end(); });
    }
    // Returns the identifier the central needs for pair(). It uses EXPECT because ASSERT cannot be
    // used in a function that returns a value; on failure the test is marked failed and the result
    // is empty.
    std::string advertised() {
        peripheral_->addService(kService);
        peripheral_->startAdvertising({{kService}, "12345"});
        EXPECT_TRUE(hears("advertising"));
        auto found = central_->find(kService);
        EXPECT_TRUE(found && *found);
        return found && *found ? (*found)->peripheral : std::string();
    }
    // A pairing request the agent accepts with the passkey it was given.
    void requestAndAccept(const std::string& peripheral) {
        // Without this an older "request 1" would end the wait below, and the passkey of the
        // previous attempt would be used. On return the attempt is accepted but still open: the
        // caller goes on to enter the passkey or abandon it.
        recorder_->heard.clear();
        ASSERT_TRUE(central_->pair(peripheral));
        ASSERT_TRUE(hears("request 1"));
        ASSERT_TRUE(recorder_->passkey);
        ASSERT_TRUE(peripheral_->sharedPairingAgent().respondToPairingRequest(*recorder_->central, 1, true, recorder_->passkey));
    }
    // The passkey as six digits with leading zeros, so 42 becomes "000042". A request must have
    // been heard first, since the optional is read unchecked.
    std::string shownPasskey() const {
        char text[8];
        std::snprintf(text, sizeof text, "%06u", *recorder_->passkey);
        return text;
    }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::optional<TestCentral> central_;
    // One recorder serves as delegate of the manager, the pairing agent, the pipes and the stream,
    // so their events share a single ordered list.
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<bt::PeripheralManager> peripheral_;
    std::shared_ptr<bt::ScalablePipeManager> pipes_;
};

TEST_F(BluetoothRadioTest, AnAdvertisedServiceIsFoundUnderItsNameUntilAdvertisingStops) {
    peripheral_->startAdvertising({{kService}, "12345"});  // a service not added is not advertised
    ASSERT_TRUE(hears("advertising failed"));
    const std::string peripheral = advertised();
    auto found = central_->scan();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].localName, "12345");
    EXPECT_THAT((*found)[0].serviceUUIDs, ElementsAre(kService));
    EXPECT_TRUE(peripheral_->isAdvertising());
    peripheral_->stopAdvertising();
    EXPECT_FALSE(peripheral_->isAdvertising());
    // There is no wait in between: the very next scan must already miss the peripheral.
    EXPECT_TRUE(central_->scan()->empty());
    EXPECT_FALSE(central_->pair(peripheral));  // no longer advertising
}

TEST_F(BluetoothRadioTest, PairingCompletesOnlyWithThePasskeyTheAgentAccepted) {
    const std::string peripheral = advertised();
    // Before the agent answers, entering anything is too early.
    ASSERT_TRUE(central_->pair(peripheral));
    ASSERT_TRUE(hears("request 1"));
    // Entering too early is refused but does not end the attempt; the agent's answer below still
    // applies to the same request.
    auto early = central_->enterPasskey("000000");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code(), static_cast<std::int64_t>(bt::protocol::RadioError::NotAnswered));

    // A wrong passkey fails with code 0, a time-out with 6; each failed attempt is over.
    ASSERT_TRUE(peripheral_->sharedPairingAgent().respondToPairingRequest(*recorder_->central, 1, true, recorder_->passkey));
    // Picks a value that is certain to differ: 123456, or 654321 if the passkey happens to be
    // 123456.
    const std::string wrong = shownPasskey() == "123456" ? "654321" : "123456";
    EXPECT_FALSE(central_->enterPasskey(wrong));
    ASSERT_TRUE(hears("failed 0"));
    // The wrong passkey used up the attempt, so a fresh request is needed. The same peripheral
    // identifier still works.
    requestAndAccept(peripheral);
    ASSERT_TRUE(central_->abandonPairing(6));
    ASSERT_TRUE(hears("failed 6"));
    // Even the right passkey is refused once the attempt has been abandoned.
    EXPECT_FALSE(central_->enterPasskey(shownPasskey()));

    requestAndAccept(peripheral);
    ASSERT_TRUE(central_->enterPasskey(shownPasskey()));
    ASSERT_TRUE(hears("paired"));
    ASSERT_TRUE(central_->unpair());
    ASSERT_TRUE(hears("unpaired"));
}

TEST_F(BluetoothRadioTest, ARefusedPairingEndsTheAttemptAndAcceptingNeedsThePasskey) {
    const std::string peripheral = advertised();
    ASSERT_TRUE(central_->pair(peripheral));
    ASSERT_TRUE(hears("request 1"));
    // Accepting without a passkey fails but leaves the request unanswered, which is why the
    // refusal on the next line can still be given.
    EXPECT_FALSE(peripheral_->sharedPairingAgent().respondToPairingRequest(*recorder_->central, 1, true, std::nullopt));
    ASSERT_TRUE(peripheral_->sharedPairingAgent().respondToPairingRequest(*recorder_->central, 1, false, std::nullopt));
    // The passkey entered is the right one, so only the agent's refusal can explain the error.
    auto refused = central_->enterPasskey(shownPasskey());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), static_cast<std::int64_t>(bt::protocol::RadioError::PairingRefused));
    EXPECT_FALSE(central_->openPipe("bugrelReporterEndpoint"));  // not paired
}

TEST_F(BluetoothRadioTest, APipeCarriesPartialWritesInOrderAndReportsTheFarEndClosing) {
    pipes_ = bt::ScalablePipeManager::create(recorder_);
    // The pipe manager reports its own state, apart from the peripheral manager's; the endpoint is
    // registered only after it is ready.
    ASSERT_TRUE(hears("pipes 5"));
    pipes_->registerEndpoint("bugrelReporterEndpoint", 0, 2);
    ASSERT_TRUE(hears("endpoint bugrelReporterEndpoint"));
    const std::string peripheral = advertised();
    requestAndAccept(peripheral);
    ASSERT_TRUE(central_->enterPasskey(shownPasskey()));
    ASSERT_TRUE(hears("paired"));
    // Pairing alone is not enough: this endpoint was never registered.
    EXPECT_FALSE(central_->openPipe("otherEndpoint"));
    // The cap of 700 lies below the writer's 1024-byte pieces, so that writes are cut short.
    auto phoneEnd = central_->openPipe("bugrelReporterEndpoint", 700);
    ASSERT_TRUE(phoneEnd) << phoneEnd.error().description();
    ASSERT_TRUE(hears("pipe bugrelReporterEndpoint"));

    // The writer sends 1024-byte pieces on each space-available event; the pipe takes at most
    // 700 at a time, and what it did not take goes first the next time.
    common::Bytes payload(200000);
    // Makes each byte depend on its position, so that a lost, repeated or swapped piece shows in
    // the comparison. At i = 10 the sum is 310 + 1 = 311, stored as 55. i * 31 alone would repeat
    // every 256 bytes; adding i / 7 breaks that.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    std::size_t sent = 0;
    long partial = 0;
    auto stream = recorder_->pipe->output();
    // Writes once per event and advances by what was taken, so the untaken rest leads the next
    // piece. With 700 taken each time, 285 writes send 199500 bytes and the last piece is the
    // remaining 500, which fits whole.
    recorder_->onEvent = [&](bt::StreamEvent event) {
        if (event != bt::StreamEvent::HasSpaceAvailable || sent == payload.size()) return;
        const std::size_t piece = std::min<std::size_t>(1024, payload.size() - sent);
        const long n = stream->write(payload.data() + sent, piece);
        ASSERT_GE(n, 0);
        if (static_cast<std::size_t>(n) < piece) ++partial;
        sent += static_cast<std::size_t>(n);
    };
    // The delegate and the queue are set before open(), so that the first space-available event
    // has somewhere to go.
    stream->setDelegate(recorder_);
    stream->scheduleIn(platform::Queue::main());
    stream->open();
    common::Bytes received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Reader and writer share this thread: the writer's events run during the 1 ms turn of the
    // main queue, then the phone's end is drained without blocking. A blocking recv here would
    // keep the writer from ever sending more.
    while (received.size() < payload.size() && std::chrono::steady_clock::now() < deadline) {
        platform::RunLoop::main().runFor(std::chrono::milliseconds(1));
        std::uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::recv(phoneEnd->get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(received, payload);
    // Shows that the cap took effect; without a short write the resuming logic above would go
    // untested.
    EXPECT_GT(partial, 0);
    // The writer writes at most once per event, so 200000 bytes at no more than 700 each need at
    // least 286 events.
    EXPECT_GT(recorder_->spaceEvents, 1);

    // Closes the phone's end. The stream object is still held here, so it can be asked for its
    // state: it is at its end and a further write returns -1.
    phoneEnd->reset();
    ASSERT_TRUE(hears("pipe closed"));
    EXPECT_EQ(stream->streamStatus(), bt::StreamStatus::AtEnd);
    EXPECT_EQ(stream->write(payload.data(), 10), -1);
}

TEST_F(BluetoothRadioTest, TheRadioPoweringOffIsToldAndRefusesServices) {
    // The power state is changed from the central's side, and the wrist learns of it only through
    // its delegate.
    ASSERT_TRUE(central_->setPowerState(4));
    ASSERT_TRUE(hears("state 4"));
    // The refusal comes through the delegate callback, so it has to be waited for like a success.
    peripheral_->addService(kService);
    ASSERT_TRUE(hears("service failed"));
}

}  // namespace
}  // namespace peers::central
