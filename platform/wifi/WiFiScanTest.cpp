// Scans of the Wi-Fi stand-in over a scripted state file.
#include "platform/wifi/WiFiScan.h"

#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"

namespace platform::wifi {
namespace {

using ::testing::ElementsAre;

// Each test writes a state with script and reads it back through the scan functions. scan turns
// the asynchronous call into a plain result by waiting on a semaphore that the completion signals.
class WiFiScanTest : public ::testing::Test {
protected:
    // Replaces the whole file, so keys from an earlier call are gone. It returns void because the
    // ASSERT macros need that.
    void script(common::Dictionary state) {
        auto bytes = common::plist::writeBinary(common::Value(std::move(state)));
        ASSERT_TRUE(bytes);
        const auto host = common::fs::hostPath(kStateFile);
        ASSERT_TRUE(common::fs::makeDirectories(host.parent_path()));
        ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes));
    }
    // The codes a scan of `device` found, or its error.
    std::pair<std::vector<std::string>, int> scan(const std::string& device = "en0") {
        std::pair<std::vector<std::string>, int> out;
        Semaphore done(0);
        const int started = scanAsync(device, queue_, [&](std::vector<Network> results, int error) {
            for (const auto& n : results) out.first.push_back(get11dCountryCode(n).value_or("-"));
            out.second = error;
            // Signalled last, so `out` is filled before the waiting thread reads it.
            done.signal();
        });
        // The completion is not called in this case, so waiting would only run into the time
        // limit.
        if (started != 0) return {{}, started};
        EXPECT_TRUE(done.waitFor(std::chrono::seconds(20)));
        return out;
    }
    static common::Dictionary ap(const char* ssid, std::optional<const char*> country) {
        common::Dictionary record{{"SSID_STR", ssid}};
        // Without a country the key is left out, which scan shows as "-".
        if (country) record["CountryCode"] = *country;
        return record;
    }
    common::testing::TempDeviceRoot root_;
    Queue queue_ = Queue::serial("test.wifi-scan");
};

TEST_F(WiFiScanTest, AScanFindsTheScriptedAccessPointsAndTheirCountryElements) {
    // No state has been scripted yet, so the default device applies.
    EXPECT_THAT(*copyDevices(), ElementsAre("en0"));
    EXPECT_EQ(scan(), (std::pair<std::vector<std::string>, int>{{}, 0}));  // nothing in range
    script({{"AccessPoints", common::Array{ap("a", "FR "), ap("b", "DEI"), ap("c", std::nullopt), ap("d", "X")}},
            {"Power", true}});
    EXPECT_EQ(scan(), (std::pair<std::vector<std::string>, int>{{"FR ", "DEI", "-", "X"}, 0}));
    EXPECT_EQ(get11dCountryCode(Network(ap("e", "GBOX")), 2), "GB");
}

TEST_F(WiFiScanTest, NoPowerOrNoSuchDeviceFails) {
    script({{"AccessPoints", common::Array{ap("a", "FR")}}, {"Power", false}});
    // This error arrives through the completion, the next one as scanAsync's return value; scan
    // puts both in `second`.
    EXPECT_EQ(scan().second, ENETDOWN);
    EXPECT_EQ(scan("en1").second, ENODEV);
    // The new state has no "Power" either, so only the empty device list can cause the error
    // below.
    script({{"Devices", common::Array{}}});
    EXPECT_TRUE(copyDevices()->empty());
    EXPECT_EQ(scan().second, ENODEV);
}

}  // namespace
}  // namespace platform::wifi
