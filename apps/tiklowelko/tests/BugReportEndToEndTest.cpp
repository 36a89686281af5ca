// The bug report of internal builds as a person and a phone meet it: a booted device with the
// shell, the setup app, the link's broker (and its radio) and the diagnostics service's stand-in;
// the phone's test central pairs with the passkey read off the screen and reads the archive
// through the pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/companionsetup/SetupConstants.h"
#include "platform/device/Device.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/shell/ShellControl.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/ui/testing/UiClient.h"
#include "tests/peers/central/TestCentral.h"

namespace {

using peers::central::TestCentral;
using platform::shell::ShellControl;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;
using platform::ui::testing::navigationStack;
using platform::ui::testing::UiClient;

// Drives the bug-report screen from both ends: UiClient reads the app's view tree and taps it,
// while TestCentral plays the phone. SetUp only builds the device; openTheBugReport boots it,
// walks to the screen and creates both clients, so the helpers that use them work only after it. A
// scripted diagnostics answer has to be written before that call. App, shell and radio answer in
// their own time, so nearly every step polls for a visible result before the next one starts.
constexpr const char* kSetupApp = "com.tamsor.tiklowelko";
constexpr const char* kService = platform::companionsetup::OYBugrelReporterServiceUUIDString;
constexpr const char* kArchive = "/var/mobile/Library/Logs/pairingLogs.zip";
// The longest a poll may last, not a fixed delay: each wait ends as soon as its condition holds.
constexpr std::chrono::seconds kWait{20};

class BugReportEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"wrist-shelld", "tiklowelko", "fake-vodiroreved"};
        options.companion = true;
        options.linkComponents = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
    }
    // The clients go before the device they talk to. Both resets do nothing when a test stopped
    // before creating them.
    void TearDown() override {
        central_.reset();
        ui_.reset();
        device_->shutdown();
    }
    // The diagnostics stand-in answers as `mode` says (see its program).
    void scriptDiagnostics(const std::string& mode, const std::string& path = {}) {
        common::Dictionary script{{"Mode", mode}};
        if (!path.empty()) script["Path"] = path;
        auto xml = common::plist::writeXml(common::Value(script));
        // A failed assertion here leaves only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(xml);
        // The stream is a temporary, closed at the end of the statement, so the whole file is on
        // disk before the device boots.
        std::ofstream(device_->host("/private/var/tmp/fake-vodiroreved.plist"), std::ios::binary)
            .write(reinterpret_cast<const char*>(xml->data()), static_cast<std::streamsize>(xml->size()));
    }
    // Boots an internal build to the first screen, opens the language list and picks its
    // bug-report row.
    void openTheBugReport() {
        ASSERT_THAT(device_->boot(), Succeeded());
        ASSERT_TRUE(device_->simulator().setProperties({{"InternalBuild", true}, {"BuildVersion", "21T4567"}}));
        // The driver is created only once the shell lists the app as active.
        ASSERT_TRUE(waitUntil([&] { return !appJob(true).empty(); }, kWait));
        ui_ = std::make_unique<UiClient>(kSetupApp);
        ASSERT_TRUE(waitUntil([&] { return stack() == std::vector<std::string>{"OYBringDevicesNearViewController"}; }, kWait))
            << ::testing::PrintToString(stack());
        ASSERT_THAT(ui_->tapObjectPath(pathWhere([](const common::Value& n) { return is(n, "Class", "Button") && is(n, "Image", "styledInfo"); })),
                    Succeeded());
        std::string cell;
        // The predicate stores the path it finds, so the row is selected with the very value that
        // ended the wait.
        ASSERT_TRUE(waitUntil([&] { return !(cell = pathWhere([](const common::Value& n) { return is(n, "Class", "OYLanguageTableViewCell"); })).empty(); }, kWait));
        // The bug-report row comes after every language.
        const std::size_t row = platform::intlprefs::baseSystemLanguages().size();
        ASSERT_THAT(ui_->selectRowAtObjectPath(cell, 0, row), Succeeded());
        ASSERT_TRUE(waitUntil([&] { return !stack().empty() && stack().back() == "OYBugrelReporterController"; }, kWait))
            << ::testing::PrintToString(stack());
        auto central = TestCentral::connect(common::fs::platformStateDir() / "companion-phone");
        ASSERT_TRUE(central) << central.error().description();
        central_.emplace(std::move(*central));
    }
    // A missing key, or one that holds no string, counts as no match.
    static bool is(const common::Value& node, const char* key, const std::string& value) {
        const std::string* s = node.stringAt(key);
        return s && *s == value;
    }
    // Empty when the tree can't be read, nothing matches or the node has no path; the polls take
    // that as "not yet".
    std::string pathWhere(const std::function<bool(const common::Value&)>& match) {
        auto tree = ui_->tree();
        const common::Value* node = tree ? platform::ui::testing::findNodeWhere(*tree, match) : nullptr;
        return node && node->stringAt("Path") ? *node->stringAt("Path") : std::string();
    }
    // Bottom screen first, so back() is the one on show. An unreadable tree gives an empty stack,
    // hence the empty checks before back().
    std::vector<std::string> stack() {
        auto tree = ui_->tree();
        return tree ? navigationStack(*tree) : std::vector<std::string>{};
    }
    // The status line's text when it starts with `prefix`.
    std::optional<std::string> statusStartingWith(const std::string& prefix) {
        auto tree = ui_->tree();
        const common::Value* node = tree ? platform::ui::testing::findNodeWhere(*tree, [&](const common::Value& n) {
            const std::string* text = n.stringAt("Text");
            // Searching backwards from position 0 tests only the start of the text.
            return text && text->rfind(prefix, 0) == 0;
        }) : nullptr;
        return node ? std::optional<std::string>(*node->stringAt("Text")) : std::nullopt;
    }
    bool shows(const std::string& text) {
        return waitUntil([&] { return statusStartingWith(text).has_value(); }, kWait);
    }
    // Returns a value, so it can't use ASSERT: a time-out records a failure and returns an empty
    // string, which callers check where they depend on it.
    std::string advertisedPeripheral() {
        std::string peripheral;
        EXPECT_TRUE(waitUntil([&] {
            auto found = central_->find(kService);
            // Two layers: the query itself may fail, or succeed without finding an advertiser.
            if (found && *found) peripheral = (*found)->peripheral;
            return !peripheral.empty();
        }, kWait));
        return peripheral;
    }
    // Asks to pair and reads the code off the screen ("BT code: %06ld").
    std::string pairAndReadTheCode(const std::string& peripheral) {
        EXPECT_TRUE(central_->pair(peripheral));
        std::optional<std::string> line;
        EXPECT_TRUE(waitUntil([&] { return (line = statusStartingWith("BT code: ")).has_value(); }, kWait));
        // "BT code: " is nine characters, so "BT code: 004217" yields "004217"; as a string it
        // keeps its leading zeros.
        return line ? line->substr(9) : std::string();
    }
    // The job the shell runs the app as (once it is active, when asked).
    static std::string appJob(bool active = false) {
        auto state = ShellControl::list();
        const common::Value* apps = state ? state->find("Apps") : nullptr;
        if (apps && apps->array())
            for (const auto& app : *apps->array())
                if (is(app, "BundleIdentifier", kSetupApp) && app.stringAt("Job") && (!active || is(app, "State", "active")))
                    return *app.stringAt("Job");
        return "";
    }
    // A missing file reads as an empty string, so a test that only checks for absent names needs a
    // positive check too.
    std::string archive() const {
        std::ifstream in(device_->host(kArchive), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<UiClient> ui_;
    std::optional<TestCentral> central_;
};

TEST_F(BugReportEndToEndTest, TheLogsReachThePhoneAfterTwoTimedOutPairings) {
    ASSERT_NO_FATAL_FAILURE(openTheBugReport());
    const std::string peripheral = advertisedPeripheral();
    ASSERT_FALSE(peripheral.empty());
    ASSERT_TRUE(shows("BT Discovery"));
    std::vector<std::string> codes;
    for (int attempt = 0; attempt < 2; ++attempt) {
        codes.push_back(pairAndReadTheCode(peripheral));
        ASSERT_TRUE(std::regex_match(codes.back(), std::regex("[0-9]{6}"))) << codes.back();
        ASSERT_TRUE(central_->abandonPairing(platform::bluetooth::protocol::kPairingFailedTimeout));
        // Waits for the status to move on, so the next round doesn't read the old code again.
        ASSERT_TRUE(shows("Attempting repair"));
    }
    codes.push_back(pairAndReadTheCode(peripheral));
    ASSERT_TRUE(central_->enterPasskey(codes.back()));
    auto pipe = central_->openPipe("bugrelReporterEndpoint", 700);
    ASSERT_TRUE(pipe) << pipe.error().description();
    // Read from the device first, since its size tells how many bytes to expect from the pipe.
    const std::string zip = archive();
    ASSERT_FALSE(zip.empty());
    auto received = TestCentral::readPipe(pipe->borrow(), 512, zip.size());
    ASSERT_TRUE(received) << received.error().description();
    EXPECT_EQ(std::string(received->begin(), received->end()), zip);
    ASSERT_TRUE(shows("Done transferring"));
    // The registry's state, the diagnostics report and the build number went into it.
    EXPECT_NE(zip.find("Deviceregistry.state"), std::string::npos);
    EXPECT_NE(zip.find("vodiroreved_"), std::string::npos);
    EXPECT_NE(zip.find("BuildString.txt"), std::string::npos);
    // Every passkey was shown, none logged: the six digits read off the screen stand nowhere in
    // the app's log (its lines' times, with their microseconds, taken out first).
    std::ifstream log(device_->jobLog(appJob()));
    // Six digits of microseconds could equal a passkey by chance: 09:41:07.482913+0000 would match
    // the code 482913.
    const std::string text = std::regex_replace(std::string(std::istreambuf_iterator<char>(log), {}),
                                                std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]+[+-][0-9]{4}"), "");
    // An empty log would pass the search below without proving anything.
    ASSERT_FALSE(text.empty());
    for (const std::string& code : codes) EXPECT_EQ(text.find(code), std::string::npos) << code;
}

TEST_F(BugReportEndToEndTest, CancelWhileTheCodeShowsRefusesThePairing) {
    ASSERT_NO_FATAL_FAILURE(openTheBugReport());
    const std::string code = pairAndReadTheCode(advertisedPeripheral());
    ASSERT_THAT(ui_->tapObjectPath(pathWhere([](const common::Value& n) { return is(n, "Class", "Button") && is(n, "Text", "Cancel"); })),
                Succeeded());
    ASSERT_TRUE(shows("Disconnecting devices"));
    // The cancel reaches the radio in its own time, so the code is entered until the answer is
    // PairingRefused; any other error, or a success, keeps the poll going until it fails.
    ASSERT_TRUE(waitUntil([&] {
        auto entered = central_->enterPasskey(code);
        return !entered && entered.error().code() == static_cast<std::int64_t>(platform::bluetooth::protocol::RadioError::PairingRefused);
    }, kWait));
    EXPECT_FALSE(central_->openPipe("bugrelReporterEndpoint"));
}

// A diagnostics answer naming a file outside the service's folder, or a link out of it.
struct OutsideReport {
    const char* mode;
    const char* path;
};
// Lets a failing case print its mode and path instead of raw bytes.
void PrintTo(const OutsideReport& report, std::ostream* out) { *out << report.mode << " " << report.path; }
class BugReportOutsideReportTest : public BugReportEndToEndTest, public ::testing::WithParamInterface<OutsideReport> {};

TEST_P(BugReportOutsideReportTest, IsLeftOutOfTheArchive) {
    ASSERT_NO_FATAL_FAILURE(scriptDiagnostics(GetParam().mode, GetParam().path));
    ASSERT_NO_FATAL_FAILURE(openTheBugReport());
    // The service is advertised only after the logs are gathered, so this wait also ensures that
    // the archive is finished.
    ASSERT_FALSE(advertisedPeripheral().empty());
    const std::string zip = archive();
    // Shows that a real archive was read; without it the two absences below would hold for an
    // empty string.
    EXPECT_NE(zip.find("Deviceregistry.state"), std::string::npos);
    EXPECT_EQ(zip.find("passwd"), std::string::npos);
    EXPECT_EQ(zip.find("linked_report"), std::string::npos);
}

// The mode becomes the end of the test's name, so each one has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, BugReportOutsideReportTest,
                         ::testing::Values(OutsideReport{"path", "/etc/passwd"}, OutsideReport{"link", "/etc/passwd"}),
                         [](const ::testing::TestParamInfo<OutsideReport>& info) { return std::string(info.param.mode); });

TEST_F(BugReportEndToEndTest, ASilentDiagnosticsServiceIsGivenUpAfterItsTimeOut) {
    ASSERT_NO_FATAL_FAILURE(scriptDiagnostics("silent"));
    ASSERT_NO_FATAL_FAILURE(openTheBugReport());
    ASSERT_TRUE(shows("Gathering logs"));
    auto found = central_->find(kService);
    ASSERT_TRUE(found);
    // The query succeeded but found nothing: while the logs are being gathered the phone can't see
    // the service.
    EXPECT_FALSE(*found);
    // The reply time-out runs on the device's clock.
    ASSERT_TRUE(waitUntil([&] {
        (void)device_->simulator().advanceClocks(30);
        auto advertised = central_->find(kService);
        return advertised && *advertised;
    }, kWait));
    const std::string zip = archive();
    EXPECT_NE(zip.find("Deviceregistry.state"), std::string::npos);
    // The rest of the archive is still made; only the diagnostics report is absent.
    EXPECT_EQ(zip.find("vodiroreved_"), std::string::npos);
}

}  // namespace
