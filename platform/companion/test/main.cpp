// The wrist-side process of the link's tests: a sync daemon in miniature on one channel.
//   companion_test_job <channel>
//   companion_test_job --unpair: asks the registry to unpair and obliterate, as the setup app
//   does, prints "unpaired" or "refused: <error>" and exits.
//   companion_test_job --abort | --continue: aborts the pairing or lets it continue, prints
//   "asked" once the registry has answered and exits.
// Requests of type 1 are answered with type 2 carrying the request's bytes reversed; data is
// echoed back as data; a resource comes back as a resource with {"Echo": true} added to its
// metadata. Runs until killed.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/companion/CompanionConstants.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/RunLoop.h"

using namespace platform::companion;

namespace {

const std::set<std::string> kPaired{std::string(kDefaultPairedDevice)};

class EchoDelegate final : public ServiceDelegate {
public:
    void incomingData(Service& service, const common::Bytes& data, const MessageContext&) override {
        (void)service.sendData(data, kPaired, kPriorityDefault, {});
    }
    void incomingResource(Service& service, const IncomingMessage& message) override {
        common::Value metadata = message.metadata.isDictionary() ? message.metadata : common::Value(common::Dictionary{});
        metadata.set("Echo", true);
        (void)service.sendResource(message.resourceHostPath, metadata, kPaired, kPriorityDefault, {});
    }
};

int unpair() {
    const common::Dictionary options{{kUnpairObliterateOption, true}, {kUnpairFromSetupOption, true}};
    PairedDeviceRegistry::shared().unpair(nullptr, options, [](std::optional<common::Error> error) {
        if (error)
            std::printf("refused: %s\n", error->description().c_str());
        else
            std::printf("unpaired\n");
        std::fflush(stdout);
        platform::RunLoop::main().stop();
    });
    return platform::runMainLoop();
}

int steer(std::string_view how) {
    auto& registry = PairedDeviceRegistry::shared();
    if (how == "--abort")
        registry.abortPairing(YEPairedDeviceRegistryAbortPairingUserRequested);
    else
        registry.notifyPairingShouldContinue();
    std::printf("asked\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--unpair") return unpair();
    if (argc == 2 && (std::string_view(argv[1]) == "--abort" || std::string_view(argv[1]) == "--continue"))
        return steer(argv[1]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <channel>\n", argv[0]);
        return 64;
    }
    auto service = Service::create(argv[1]);
    auto delegate = std::make_shared<EchoDelegate>();
    auto queue = platform::Queue::serial("companion.test.job");
    Service* raw = service.get();
    service->setProtobufAction(1, [raw](const Protobuf& request) {
        common::Bytes reversed(request.data().rbegin(), request.data().rend());
        common::Dictionary options;
        options[std::string(kSendMessageOptionPeerResponseIdentifierKey)] = request.context()->outgoingResponseIdentifier;
        (void)raw->sendProtobuf(Protobuf(std::move(reversed), 2, true), kPaired, kPriorityUrgent, options);
    });
    if (auto attached = service->addDelegate(delegate, queue); !attached) {
        std::fprintf(stderr, "attach failed: %s\n", attached.error().description().c_str());
        return 1;
    }
    return platform::runMainLoop();
}
