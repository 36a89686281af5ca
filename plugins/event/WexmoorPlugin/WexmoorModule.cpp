// The network service proxy plug-in's module entry: the file-handle maintainer's stream first,
// then the agent's, both served on one queue.
#include "WexmoorAgent.h"
#include "WexmoorFileHandleMaintainer.h"
#include "platform/device/Device.h"

namespace {

wexmoor::WexmoorAgent* gAgent = nullptr;  // made once by the entry, lives for the process

void agentCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void*) {
    gAgent->providerAction(action, token, descriptor);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void PJOccurrelModuleInit(event_module*) {
    platform::Queue queue = platform::Queue::serial("com.tamsor.wexmoor.occurrel-agent");
    auto* maintainer = new wexmoor::WexmoorFileHandleMaintainer(queue);
    auto* evaluator = new wexmoor::NetworkPathEvaluator(platform::device::Device::shared());
    gAgent = new wexmoor::WexmoorAgent(queue, *maintainer, *evaluator);
    maintainer->startEventAgentModeWithEventName(wexmoor::WexmoorFileHandleMaintainer::kStream);
    xpc_event_provider_create(wexmoor::WexmoorAgent::kStream, agentCallback, nullptr);
}
