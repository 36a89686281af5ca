// The pairing-log transfer against the link's radio in this process and the phone's test
// central: the stages in order, the archive arriving whole under partial writes, the pairing
// retry rule (two time-outs retried, a third or another failure fatal), a failed zip stopping
// everything, a second pipe ignored, and failures after the end not counting.
#include "apps/tiklowelko/diagnostics/FileTransferController.h"

#include <gmock/gmock.h>

#include <fstream>
#include <random>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/log/Capture.h"
#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/central/TestCentral.h"
#include "tests/peers/phone/InProcessLink.h"

namespace tiklowelko {
namespace {

using ::testing::ElementsAre;
using peers::central::TestCentral;

constexpr const char* kService = "5B1B1A52-4C9E-4E43-9C6A-3F0D2B7E8A11";

class RecordingTransferOwner : public OYFileTransferControllerDelegate {
public:
    void gatheringFiles() override { heard.push_back("gathering"); }
    void compressingFiles() override { heard.push_back("compressing"); }
    void beganDiscovering() override { heard.push_back("discovering"); }
    void generatedPasskey(std::int64_t key) override {
        passkey = key;
        heard.push_back("passkey");
    }
    void didBeginAdvertisingWithName(const std::string& name) override { heard.push_back("advertising " + name); }
    void pairingFailed() override { heard.push_back("pairingFailed"); }
    void retryingPairing() override { heard.push_back("retrying"); }
    void didCompletePairing() override { heard.push_back("paired"); }
    void didUnpair() override { heard.push_back("unpaired"); }
    void cleanup() override { heard.push_back("cleanup"); }
    void pipeDidDisconnect() override { heard.push_back("pipeDisconnected"); }
    void transferingFiles() override { heard.push_back("transferring"); }
    void transferDone() override { heard.push_back("done"); }
    void transferFailed() override { heard.push_back("failed"); }
    std::vector<std::string> heard;
    std::int64_t passkey = -1;
};

class FileTransferControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(common::fs::createSkeleton(root_.path()));
        auto link = peers::phone::InProcessLink::start();
        ASSERT_TRUE(link) << link.error().description();
        link_ = std::move(*link);
        auto central = TestCentral::connect(link_->phoneRoot());
        ASSERT_TRUE(central) << central.error().description();
        central_.emplace(std::move(*central));
        controller_ = OYFileTransferController::initWithServiceUUIDString(kService, std::nullopt);
        controller_->setDelegate(owner_);
        controller_->setSourceFilePath("/private/var/tmp/logs");
        controller_->setCompressedFilePath("/private/var/tmp/logs.zip");
        controller_->setFileCollectionHandler([] {
            ASSERT_TRUE(common::fs::makePath("/private/var/tmp/logs", 0755));
            std::ofstream(common::fs::hostPath("/private/var/tmp/logs/registry.txt")) << std::string(30000, 'r');
            std::ofstream out(common::fs::hostPath("/private/var/tmp/logs/report.bin"), std::ios::binary);
            std::mt19937 random(7);  // does not compress: stored as it is
            for (int i = 0; i < 60000; ++i) out.put(static_cast<char>(random()));
        });
        controller_->setFileCleanupHandler([this] { ++cleanups_; });
    }
    void TearDown() override {
        if (controller_) controller_->cleanup();
        controller_.reset();
        central_.reset();
        link_.reset();
    }
    bool until(const std::function<bool()>& done) { return platform::testkit::runMainLoopUntil(done); }
    bool hears(const std::string& what) {
        return until([&] { return std::find(owner_->heard.begin(), owner_->heard.end(), what) != owner_->heard.end(); });
    }
    long count(const std::string& what) const { return std::count(owner_->heard.begin(), owner_->heard.end(), what); }
    std::string advertisedPeripheral() {
        std::string peripheral;
        EXPECT_TRUE(until([&] {
            auto found = central_->find(kService);
            if (found && *found) peripheral = (*found)->peripheral;
            return !peripheral.empty();
        }));
        return peripheral;
    }
    // The phone asks to pair; the passkey the wrist shows (its agent has accepted by then).
    std::string requestPairing(const std::string& peripheral) {
        owner_->passkey = -1;
        EXPECT_TRUE(central_->pair(peripheral));
        EXPECT_TRUE(until([&] { return owner_->passkey >= 0; }));
        char text[8];
        std::snprintf(text, sizeof text, "%06ld", static_cast<long>(owner_->passkey));
        return text;
    }
    // What the pipe brings while the main queue runs the transfer, up to `expected` bytes.
    common::Bytes receive(common::BorrowedFd pipe, std::size_t expected) {
        common::Bytes received;
        EXPECT_TRUE(until([&] {
            std::uint8_t buffer[512];
            ssize_t n;
            while ((n = ::recv(pipe.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) received.insert(received.end(), buffer, buffer + n);
            return received.size() >= expected;
        }));
        return received;
    }
    common::Bytes archive() const {
        std::ifstream in(common::fs::hostPath("/private/var/tmp/logs.zip"), std::ios::binary);
        return common::Bytes(std::istreambuf_iterator<char>(in), {});
    }

    common::testing::TempDeviceRoot root_;
    std::unique_ptr<peers::phone::InProcessLink> link_;
    std::optional<TestCentral> central_;
    std::shared_ptr<RecordingTransferOwner> owner_ = std::make_shared<RecordingTransferOwner>();
    std::shared_ptr<OYFileTransferController> controller_;
    int cleanups_ = 0;
};

TEST_F(FileTransferControllerTest, TheArchiveArrivesWholeAfterTwoTimedOutPairings) {
    EXPECT_EQ(controller_->advertisingName().size(), 5u);
    EXPECT_EQ(controller_->advertisingName().find_first_not_of("0123456789"), std::string::npos);
    controller_->collectFilesAndBeginTransfer();
    const std::string peripheral = advertisedPeripheral();
    ASSERT_FALSE(peripheral.empty());
    EXPECT_EQ(cleanups_, 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        requestPairing(peripheral);
        ASSERT_TRUE(central_->abandonPairing(platform::bluetooth::protocol::kPairingFailedTimeout));
        ASSERT_TRUE(until([&] { return count("retrying") == attempt + 1; }));
    }
    EXPECT_FALSE(controller_->didFailTransfer());
    ASSERT_TRUE(central_->enterPasskey(requestPairing(peripheral)));
    ASSERT_TRUE(hears("paired"));

    auto pipe = central_->openPipe(kBugrelReporterEndpoint, 700);
    ASSERT_TRUE(pipe) << pipe.error().description();
    ASSERT_TRUE(hears("transferring"));
    EXPECT_FALSE(central_->find(kService).value_or(std::nullopt));  // advertising stopped
    const common::Bytes expected = archive();
    ASSERT_GT(expected.size(), 20000u);
    EXPECT_EQ(receive(pipe->borrow(), expected.size()), expected);
    ASSERT_TRUE(until([&] { return controller_->didFinishTransfer(); }));
    EXPECT_EQ(count("done"), 1);

    // After the end: the phone unpairing or the pipe closing fails nothing.
    ASSERT_TRUE(central_->unpair());
    ASSERT_TRUE(hears("unpaired"));
    pipe->reset();
    ASSERT_TRUE(hears("pipeDisconnected"));
    EXPECT_EQ(count("failed"), 0);
    EXPECT_FALSE(controller_->didFailTransfer());
    EXPECT_THAT(std::vector<std::string>(owner_->heard.begin(), owner_->heard.begin() + 3), ElementsAre("gathering", "compressing", "discovering"));
}

TEST_F(FileTransferControllerTest, AThirdTimeOutOrAnotherFailureEndsTheTransfer) {
    struct Case { std::vector<std::int64_t> codes; long retries; };
    for (const Case& c : {Case{{6, 0, 6}, 2}, Case{{9}, 0}}) {
        owner_->heard.clear();
        controller_ = OYFileTransferController::initWithServiceUUIDString(kService, std::nullopt);
        controller_->setDelegate(owner_);
        controller_->setSourceFilePath("/private/var/tmp");
        controller_->setCompressedFilePath("/private/var/mobile/logs.zip");
        controller_->collectFilesAndBeginTransfer();
        const std::string peripheral = advertisedPeripheral();
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            if (c.codes[i] == platform::bluetooth::protocol::kPairingFailedPasskey) {
                const std::string shown = requestPairing(peripheral);
                EXPECT_FALSE(central_->enterPasskey(shown == "123456" ? "654321" : "123456"));
            } else {
                requestPairing(peripheral);
                ASSERT_TRUE(central_->abandonPairing(c.codes[i]));
            }
            ASSERT_TRUE(until([&] { return count("pairingFailed") == static_cast<long>(i + 1); }));
        }
        ASSERT_TRUE(hears("failed"));
        EXPECT_EQ(count("retrying"), c.retries);
        EXPECT_EQ(count("failed"), 1);
        controller_->cleanup();
    }
}

TEST_F(FileTransferControllerTest, AFailedZipStopsTheTransferBeforeAnythingIsAdvertised) {
    controller_->setFileCollectionHandler({});
    controller_->setSourceFilePath("/private/var/tmp/no-such-folder");
    controller_->collectFilesAndBeginTransfer();
    ASSERT_TRUE(hears("failed"));
    platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
    EXPECT_THAT(owner_->heard, ElementsAre("compressing", "failed"));
    auto found = central_->scan();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(cleanups_, 1);  // the clean-up handler still runs
}

TEST_F(FileTransferControllerTest, ASecondPipeIsIgnoredAndTheFirstCarriesTheArchive) {
    controller_->collectFilesAndBeginTransfer();
    ASSERT_TRUE(central_->enterPasskey(requestPairing(advertisedPeripheral())));
    auto first = central_->openPipe(kBugrelReporterEndpoint);
    ASSERT_TRUE(first);
    ASSERT_TRUE(hears("transferring"));
    common::log::Capture capture;
    auto second = central_->openPipe(kBugrelReporterEndpoint);
    ASSERT_TRUE(second);
    ASSERT_TRUE(until([&] { return capture.contains("Pipe manager connected pipe but transport pipe already exists"); }));
    EXPECT_EQ(receive(first->borrow(), archive().size()), archive());
    EXPECT_EQ(count("transferring"), 1);
}

TEST_F(FileTransferControllerTest, CleanupBeforeBluetoothOnlyTellsTheOwner) {
    common::log::Capture capture;
    controller_->cleanup();
    controller_->cleanup();
    EXPECT_THAT(owner_->heard, ElementsAre("cleanup", "cleanup"));
    EXPECT_TRUE(capture.contains("Done cleaning up"));
    EXPECT_FALSE(capture.contains("_peripheralManager cleanup"));
}

}  // namespace
}  // namespace tiklowelko
