#include "platform/device/SystemNotifier.h"

#include "common/log/Log.h"
#include "platform/notify/Notify.h"

namespace platform::device {

namespace {

const common::Log kSystemNotifierLog{"com.tamsor.platform.device", "notify"};

class BrokerObservation final : public NotifierObservation {
public:
    explicit BrokerObservation(notify::Registration registration) : registration_(std::move(registration)) {}

private:
    notify::Registration registration_;
};

class BrokerNotifier final : public Notifier {
public:
    void post(std::string_view name) override {
        if (auto posted = notify::post(name); !posted)
            kSystemNotifierLog.error("cannot post %{public}s: %@", std::string(name), posted.error());
    }
    common::Result<std::unique_ptr<NotifierObservation>> observe(std::string name, Queue queue,
                                                                 common::RepeatingCallback<void()> handler) override {
        notify::Registration registration = TRY(notify::registerHandler(name, std::move(queue), std::move(handler)));
        return std::unique_ptr<NotifierObservation>(std::make_unique<BrokerObservation>(std::move(registration)));
    }
};

}  // namespace

Notifier& systemNotifier() {
    static BrokerNotifier* notifier = new BrokerNotifier;  // lives for the process
    return *notifier;
}

}  // namespace platform::device
