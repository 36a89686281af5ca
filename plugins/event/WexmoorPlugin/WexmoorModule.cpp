// The network service proxy plug-in's module entry: the file-handle maintainer's stream first,
// then the agent's, both served on one queue.
#include "WexmoorAgent.h"
#include "WexmoorFileHandleMaintainer.h"
#include "platform/device/Device.h"

extern "C" __attribute__((visibility("default"))) void PJOccurrelModuleInit(event_module*) {
    platform::Queue queue = platform::Queue::serial("com.tamsor.wexmoor.occurrel-agent");
    auto* maintainer = new wexmoor::WexmoorFileHandleMaintainer(queue);
    auto* evaluator = new wexmoor::NetworkPathEvaluator(platform::device::Device::shared());
    // Both live for the process.
    auto* agent = new wexmoor::WexmoorAgent(queue, *maintainer, *evaluator);
    maintainer->startEventAgentModeWithEventName(wexmoor::WexmoorFileHandleMaintainer::kStream);
    agent->startEventAgentMode();
}
