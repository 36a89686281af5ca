// Session set-up with the pair record already stored: StartSession, the TLS handshake with both
// certificates, and the first GetValue answered inside TLS, each on a fresh connection served
// by brockeld's request loop; against a bare TLS handshake with the same certificates on a
// fresh socket pair. The ratio is what the session adds to the handshake.

#include <benchmark/benchmark.h>

#include <thread>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"
#include "daemons/brockeld/Requests.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/PairingKeys.h"
#include "platform/security/TlsStream.h"
#include "tests/peers/host/HostPairing.h"

namespace {

namespace sec = platform::security;

// A paired device: its pairing key, one host's record stored.
struct PairedDevice {
    PairedDevice() {
        platform.properties = {{"SerialNumber", "SN123"}};
        store = brockeld::lockstart_local(platform);
        brockeld::pairing_environment environment;
        environment.platform = &platform;
        environment.store = store;
        brockeld::pairing_environment_install(std::move(environment));
        auto made = peers::host::makeHostPairRecord(*brockeld::copy_pairing_public_key());
        host.emplace(std::move(*made));
        brockeld::store_pair_record(store, host->deviceRecord());
        deviceKey.emplace(*brockeld::brockelcrypto_private_key_from_pem_data(*brockeld::copy_pairing_private_key()));
    }
    ~PairedDevice() {
        brockeld::pairing_environment_install({});
        brockeld::data_ark_free(store);
    }

    common::testing::TempDeviceRoot root;
    brockeld::testing::FakePlatform platform;
    brockeld::data_ark* store = nullptr;
    std::optional<peers::host::HostPairRecord> host;
    std::optional<sec::PrivateKey> deviceKey;
};

void BM_SessionToFirstValue(benchmark::State& state) {
    PairedDevice device;
    common::Value get{common::Dictionary{}};
    get.set("Request", "GetValue");
    get.set("Key", "SerialNumber");
    get.set("ProtocolVersion", "2");
    for (auto _ : state) {
        auto [deviceEnd, hostEnd] = brockeld::testing::socketPair();
        brockeld::testing::ServedConnection served(device.store, &device.platform, brockeld::kConnUSB, deviceEnd);
        peers::host::HostLinkConnection link{common::UniqueFd(hostEnd)};
        auto session = peers::host::startSession(link, *device.host);
        auto reply = session ? link.request(get) : common::Result<common::Value>(common::Unexpected(session.error()));
        if (!reply || !reply->contains("Value")) state.SkipWithError("no value inside the session");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareHandshake(benchmark::State& state) {
    PairedDevice device;
    for (auto _ : state) {
        auto [deviceEnd, hostEnd] = brockeld::testing::socketPair();
        common::UniqueFd deviceFd(deviceEnd), hostFd(hostEnd);
        std::thread server([&] {
            sec::TlsConfiguration configuration;
            configuration.role = sec::TlsRole::Server;
            configuration.identity = sec::TlsIdentity{device.host->deviceCertificate, *device.deviceKey, {}};
            configuration.peerAnchor = device.host->rootCertificate;
            configuration.clientCertificates = sec::ClientCertificatePolicy::Require;
            auto stream = sec::TlsStream::create(deviceFd.borrow(), std::move(configuration));
            if (stream) (void)(*stream)->handshake();
        });
        sec::TlsConfiguration configuration;
        configuration.role = sec::TlsRole::Client;
        configuration.identity = sec::TlsIdentity{device.host->hostCertificate, device.host->hostKey, {}};
        configuration.peerAnchor = device.host->rootCertificate;
        auto stream = sec::TlsStream::create(hostFd.borrow(), std::move(configuration));
        if (!stream || !(*stream)->handshake()) state.SkipWithError("handshake failed");
        server.join();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SessionToFirstValue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareHandshake)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
