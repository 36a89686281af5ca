#include "daemons/brockeld/services/StartService.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "daemons/brockeld/services/ServiceArk.h"
#include "platform/diskimages/DiskImages.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/HostServices.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;
using testing::HostEnd;
using platform::testkit::waitUntil;

// One StartService request on a connection of the given kind, answered on the host's end.
class StartServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = lockstart_local(platform_);
        pairing_environment environment;
        environment.platform = &platform_;
        environment.store = store_;
        pairing_environment_install(std::move(environment));
        _pairing_keypair_worker(false);
        ark_ = service_ark_load();
        brockel_install_services(ark_);
        start_service_environment_install({.unlocked_since_boot = [this] { return unlocked_; }});
    }
    void TearDown() override {
        brockel_install_services(nullptr);
        service_ark_free(ark_);
        pairing_environment_install({});
        data_ark_free(store_);
    }

    // The reply to one StartService request from a host on a connection of `type`.
    std::optional<Value> request(int type, const Value& message, std::optional<Value> pairRecord) {
        auto [device, host] = testing::socketPair();
        HostEnd end(host);
        conn_state state;
        state.store = store_;
        state.platform = &platform_;
        state.connection_type = type;
        state.conn = brockelconn_create(device, type);
        state.conn->protocol_version = 2;
        if (pairRecord) {
            state.session_id = "SESSION";
            state.session_pair_record = std::move(pairRecord);
        }
        handle_start_service(&state, message, "tester");
        brockelconn_free(state.conn);
        return end.receive();
    }
    static Value pairRecord() { return dict({{"HostID", "HOST-1"}, {"DeviceCertificate", common::Bytes{1}}, {"RootCertificate", common::Bytes{2}}}); }

    common::testing::TempDeviceRoot root_;
    testing::FakePlatform platform_;
    data_ark* store_ = nullptr;
    service_ark* ark_ = nullptr;
    bool unlocked_ = true;
};

// Every refusal is made before anything is started, so no launch service is needed.
TEST_F(StartServiceTest, RefusalsNameTheirReason) {
    struct Case {
        const char* what;
        int type;
        bool session;
        Value message;
        const char* error;
    };
    const Value noHostId = dict({{"DeviceCertificate", common::Bytes{1}}, {"RootCertificate", common::Bytes{2}}});
    const std::vector<Case> cases = {
        {"no service named", kConnUSB, true, dict({{"Request", "StartService"}}), "MissingService"},
        {"not in the map", kConnUSB, true, dict({{"Service", "com.tamsor.nothing"}}), "InvalidService"},
        {"network host in a session", kConnNetwork, true, dict({{"Service", "com.tamsor.mobile.jaskel"}}), "ServiceProhibited"},
        {"proxied, not proxyable", kConnProxied, true, dict({{"Service", "com.tamsor.brd"}}), "ServiceProhibited"},
        {"USB without a session", kConnUSB, false, dict({{"Service", "com.tamsor.mobile.jaskel"}}), "SessionInactive"},
        {"insecure service from the network", kConnNetwork, false, dict({{"Service", "com.tamsor.mobile.insecure_divorez_proxy"}}),
         "SessionInactive"},
        {"escrow bag without a stored secret", kConnUSB, true,
         dict({{"Service", "com.tamsor.mobile.jaskel"}, {"EscrowBag", common::Bytes{9}}}), "PasswordProtected"},
    };
    for (const auto& c : cases) {
        auto reply = request(c.type, c.message, c.session ? std::optional<Value>(pairRecord()) : std::nullopt);
        ASSERT_TRUE(reply) << c.what;
        ASSERT_TRUE(reply->stringAt("Error")) << c.what;
        EXPECT_EQ(*reply->stringAt("Error"), c.error) << c.what;
        EXPECT_FALSE(reply->find("Port")) << c.what;
    }
    auto missingHost = request(kConnUSB, dict({{"Service", "com.tamsor.mobile.jaskel"}}), noHostId);
    EXPECT_EQ(*missingHost->stringAt("Error"), "MissingHostID");
}

TEST_F(StartServiceTest, ForcedServiceTlsNeedsTheRootCertificate) {
    data_ark_set(store_, "com.tamsor.mobile.debug", "ForceServiceSSL", true);
    auto noRoot = request(kConnUSB, dict({{"Service", "com.tamsor.mobile.jaskel"}}),
                          dict({{"HostID", "HOST-1"}, {"DeviceCertificate", common::Bytes{1}}}));
    EXPECT_EQ(*noRoot->stringAt("Error"), "MissingValue");
}

TEST_F(StartServiceTest, NothingStartsBeforeTheFirstUnlock) {
    unlocked_ = false;
    auto reply = request(kConnUSB, dict({{"Service", "com.tamsor.mobile.insecure_divorez_proxy"}}), std::nullopt);
    EXPECT_EQ(*reply->stringAt("Error"), "PasswordProtected");
}

TEST_F(StartServiceTest, InstanceLimitsAndTransportRulesOfAgentEntries) {
    service_ark_add_entry(ark_, "test.usb-only", dict({{"XPCServiceName", "test.usb-only"}, {"USBOnlyService", true}, {"AllowByProxy", true}}));
    service_ark_add_entry(ark_, "test.bad-limit", dict({{"XPCServiceName", "test.bad-limit"}, {"InstanceLimit", "five"}}));
    auto proxied = request(kConnProxied, dict({{"Service", "test.usb-only"}}), pairRecord());
    EXPECT_EQ(*proxied->stringAt("Error"), "ServiceProhibited");
    auto badLimit = request(kConnUSB, dict({{"Service", "test.bad-limit"}}), pairRecord());
    EXPECT_EQ(*badLimit->stringAt("Error"), "ServiceLimit");
}

// Starts through the real launch service; the host is served by the echo service on the port
// it was told.
class StartServiceLaunchTest : public StartServiceTest {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/libexec/wrist-hostlink-echo", "/usr/libexec/Relvane"}) {
            const auto path = device_.host(program);
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::copy_file(HOSTLINK_ECHO_PATH, path);
            ::chmod(path.c_str(), 0755);
        }
        for (auto [name, multiple] : {std::pair{"com.tamsor.mobile.jaskel", true}, std::pair{"com.tamsor.mobile.insecure_divorez_proxy", false}}) {
            common::Dictionary job;
            job["ProgramArguments"] = Value(common::Array{Value("/usr/libexec/wrist-hostlink-echo"), Value(name)});
            job["MachServices"] = dict({{name, true}});
            if (multiple) job["MultipleInstances"] = Value(true);
            ASSERT_TRUE(device_.writeJob(name, std::move(job)));
        }
        ASSERT_TRUE(device_.boot());
        StartServiceTest::SetUp();
    }
    void TearDown() override {
        // The services' ends reach the map before it goes.
        device_.shutdown();
        EXPECT_TRUE(waitUntil([&] { return service_ark_running_instances(ark_, "com.tamsor.mobile.jaskel") == 0; }));
        StartServiceTest::TearDown();
        if (!HasFailure()) return;
        std::error_code error;
        for (const auto& log : std::filesystem::directory_iterator(device_.jobLog("x").parent_path(), error))
            std::cerr << log.path().filename() << ":\n" << std::ifstream(log.path()).rdbuf() << "\n";
    }

    // Starts `service` and checks that the host is echoed on the port; the open connection.
    std::optional<peers::host::HostLinkConnection> startAndConnect(const char* service, int type, std::optional<Value> record) {
        auto reply = request(type, dict({{"Service", service}}), std::move(record));
        if (!reply || reply->find("Error") || !reply->int64At("Port")) {
            ADD_FAILURE() << service << ": " << (reply ? reply->description() : "no reply");
            return std::nullopt;
        }
        EXPECT_EQ(*reply->stringAt("Service"), service);
        auto host = peers::host::connectToService("127.0.0.1", {static_cast<std::uint16_t>(*reply->int64At("Port")), false});
        if (!host) {
            ADD_FAILURE() << host.error().description();
            return std::nullopt;
        }
        auto echoed = host->request(dict({{"Command", "Hello"}}));
        if (!echoed || !echoed->stringAt("Status")) {
            ADD_FAILURE() << service << " did not answer: " << (echoed ? echoed->description() : echoed.error().description());
            return std::nullopt;
        }
        lastCheckin_ = *echoed->find("Checkin");
        return std::move(*host);
    }

    platform::testkit::Device device_;
    Value lastCheckin_;
};

TEST_F(StartServiceLaunchTest, FiveInstancesAtMostAndAFreedOneStartsAgain) {
    std::vector<peers::host::HostLinkConnection> hosts;
    for (int i = 0; i < 5; ++i) {
        auto host = startAndConnect("com.tamsor.mobile.jaskel", kConnUSB, pairRecord());
        ASSERT_TRUE(host) << "instance " << i;
        hosts.push_back(std::move(*host));
    }
    EXPECT_EQ(*lastCheckin_.stringAt("HostID"), "HOST-1");
    EXPECT_EQ(*lastCheckin_.stringAt("ClientName"), "tester");
    auto sixth = request(kConnUSB, dict({{"Service", "com.tamsor.mobile.jaskel"}}), pairRecord());
    EXPECT_EQ(*sixth->stringAt("Error"), "ServiceLimit");
    hosts.pop_back();
    ASSERT_TRUE(waitUntil([&] { return service_ark_running_instances(ark_, "com.tamsor.mobile.jaskel") < 5; }))
        << "an instance's end frees its place";
    EXPECT_TRUE(startAndConnect("com.tamsor.mobile.jaskel", kConnUSB, pairRecord()));
}

TEST_F(StartServiceLaunchTest, InsecureServiceStartsOverUsbWithoutASession) {
    EXPECT_TRUE(startAndConnect("com.tamsor.mobile.insecure_divorez_proxy", kConnUSB, std::nullopt));
    EXPECT_EQ(lastCheckin_.int64At("HostConnectionType"), kConnUSB);
    EXPECT_FALSE(lastCheckin_.find("HostID"));
}

TEST_F(StartServiceLaunchTest, ProgramEntryRunsAsAOneShotJob) {
    EXPECT_TRUE(startAndConnect("com.tamsor.mobile.diagnostics_relay", kConnUSB, pairRecord()));
    ASSERT_TRUE(lastCheckin_.stringAt("HostID"));
    EXPECT_EQ(*lastCheckin_.stringAt("HostID"), "HOST-1");
}

TEST(ServiceArkTest, InstancesAreCountedPerServiceUpToTheLimit) {
    service_ark* ark = service_ark_create(Value(common::Dictionary{}));
    std::vector<std::uint64_t> instances(2);
    EXPECT_TRUE(service_ark_reserve_instance(ark, "a", 2, &instances[0]));
    EXPECT_TRUE(service_ark_reserve_instance(ark, "a", 2, &instances[1]));
    std::uint64_t extra = 0;
    EXPECT_FALSE(service_ark_reserve_instance(ark, "a", 2, &extra));
    EXPECT_TRUE(service_ark_reserve_instance(ark, "b", 2, &extra)) << "limits are per service";
    EXPECT_NE(instances[0], instances[1]);
    service_ark_release_instance(ark, instances[0]);
    service_ark_release_instance(ark, instances[0]);  // a second release changes nothing
    EXPECT_EQ(service_ark_running_instances(ark, "a"), 1);
    EXPECT_TRUE(service_ark_reserve_instance(ark, "a", 2, &extra));
    EXPECT_TRUE(service_ark_reserve_instance(ark, "c", 0, &extra)) << "0 is no limit";
    service_ark_free(ark);
}

// Agents on a disk image: only from an image the mounting service lists, from files and folders
// that are root's alone, and never in place of a built-in service.
class ServiceAgentTest : public ::testing::Test {
protected:
    std::filesystem::path agentsIn(const std::string& mount) {
        auto folder = common::fs::hostPath(mount + std::string(kServiceAgentsDirectory));
        std::filesystem::create_directories(folder);
        for (auto path = folder; path != common::fs::hostPath(mount).parent_path(); path = path.parent_path())
            ::chmod(path.c_str(), 0755);
        return folder;
    }
    void writeAgent(const std::filesystem::path& folder, const std::string& label, const std::string& program) {
        auto bytes = common::plist::writeXml(dict({{"Label", label}, {"ProgramArguments", Value(common::Array{Value(program)})}}));
        const auto file = folder / (label + ".plist");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        ::chmod(file.c_str(), 0644);
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(ServiceAgentTest, AgentsLoadOnlyFromListedImagesThatAreRootsAlone) {
    const auto listed = agentsIn("/private/var/mnt/image");
    writeAgent(listed, "com.tamsor.agent", "usr/libexec/agent");
    writeAgent(listed, "com.tamsor.brd", "usr/libexec/impostor");
    const auto writable = agentsIn("/private/var/mnt/open");
    writeAgent(writable, "com.tamsor.open-agent", "/x");
    ::chmod(writable.c_str(), 0777);
    const auto unlisted = agentsIn("/private/var/mnt/unlisted");
    writeAgent(unlisted, "com.tamsor.unlisted-agent", "/x");
    const auto foreign = agentsIn("/private/var/mnt/foreign");
    writeAgent(foreign, "com.tamsor.foreign-agent", "/x");
    ASSERT_EQ(::chown((foreign / "com.tamsor.foreign-agent.plist").c_str(), 1000, 1000), 0);
    for (const char* mount : {"/private/var/mnt/image", "/private/var/mnt/open", "/private/var/mnt/foreign"})
        ASSERT_TRUE(platform::diskimages::recordMount(mount));

    service_ark* ark = service_ark_load();
    auto agent = service_ark_copy_entry(ark, "com.tamsor.agent");
    ASSERT_TRUE(agent);
    EXPECT_EQ(*agent->arrayAt("ProgramArguments")->front().string(), "/private/var/mnt/image/usr/libexec/agent");
    EXPECT_EQ(*service_ark_copy_entry(ark, "com.tamsor.brd")->stringAt("XPCServiceName"), "com.tamsor.brdd");
    EXPECT_FALSE(service_ark_copy_entry(ark, "com.tamsor.open-agent")) << "a folder others may write";
    EXPECT_FALSE(service_ark_copy_entry(ark, "com.tamsor.foreign-agent")) << "a file that is not root's";
    load_agents_for_mount(ark, "/private/var/mnt/unlisted");
    EXPECT_FALSE(service_ark_copy_entry(ark, "com.tamsor.unlisted-agent")) << "a mount the mounting service did not list";
    service_ark_free(ark);
}

TEST_F(ServiceAgentTest, ImagesMountedAfterStartLoadOnceAndOnlyThroughOpenFolders) {
    service_ark* ark = service_ark_load();
    writeAgent(agentsIn("/private/var/mnt/later"), "com.tamsor.later-agent", "/x");
    EXPECT_FALSE(service_ark_load_new_mounts(ark)) << "not listed yet";
    ASSERT_TRUE(platform::diskimages::recordMount("/private/var/mnt/later"));
    EXPECT_TRUE(service_ark_load_new_mounts(ark));
    EXPECT_TRUE(service_ark_copy_entry(ark, "com.tamsor.later-agent"));
    EXPECT_FALSE(service_ark_load_new_mounts(ark)) << "an image is loaded once";

    writeAgent(agentsIn("/private/var/mnt/loose"), "com.tamsor.loose-agent", "/x");
    ::chmod(common::fs::hostPath("/private/var/mnt/loose/Library").c_str(), 0777);
    ASSERT_TRUE(platform::diskimages::recordMount("/private/var/mnt/loose"));
    EXPECT_TRUE(service_ark_load_new_mounts(ark));
    EXPECT_FALSE(service_ark_copy_entry(ark, "com.tamsor.loose-agent")) << "a folder on the way others may write";
    service_ark_free(ark);
}

}  // namespace
}  // namespace brockeld
