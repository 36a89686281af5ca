/*
 * Connects a BackgroundTaskAgentMonitor to a Device and to system notifications. observe()
 * subscribes to each condition and turns its changes into monitor calls. For the network, power,
 * telephony and clocks the call only says that something changed, and the values are fetched
 * through the reading methods here; the screen and sleep handlers pass the state itself. Only an
 * unreadable network state or a missing power source makes observe() fail; other failed
 * subscriptions are logged and the monitor runs without those changes.
 */
#include "DeviceConditionSources.h"

#include "common/core/Time.h"
#include "JobWindowLog.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DriverRegistry.h"
#include "platform/device/TelephonyProperties.h"
#include "platform/notify/Notify.h"

namespace jobwindow {

namespace {

using platform::device::Device;

class DeviceConditionSources final : public ConditionSources {
public:
    explicit DeviceConditionSources(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    // The handlers call the monitor directly: they run on its queue, and the monitor destroys
    // these sources (ending every observation) before it goes.
    bool observe(BackgroundTaskAgentMonitor& monitor) override {
        const platform::Queue& queue = monitor.queue();
        BackgroundTaskAgentMonitor* m = &monitor;
        // A trial read: what it returns is ignored, and only a failure to read the store stops the
        // setup.
        if (!networkValues({kGlobalIPv4Key}, {})) {
            logError("BackgroundTaskAgentMonitor: initNetworkLinkQualityMonitoring - SCDynamicStoreCreate Failed");
            return false;
        }
        // The pattern covers every interface, so a quality change on a link that is not the
        // primary one also restarts the monitor's wait.
        observations_.push_back(device_->observeStore({kGlobalIPv4Key, kGlobalIPv6Key}, {kAnyLinkQualityPattern}, queue,
                                                      [m](std::vector<std::string>) { m->rescheduleNetworkStabilizationTimer(); }));

        auto matched = device_->matchServices(powerSourceMatch());
        if (!matched || matched->empty()) {
            // The code logged is 0 when the lookup itself worked but matched no power source.
            logError("BackgroundTaskAgentMonitor: init - Error calling IOServiceAddInterestNotification (0x%08x)",
                     matched ? 0u : static_cast<unsigned>(matched.error().code()));
            return false;
        }
        // Other kinds of service change are ignored, since the battery level and external power
        // are read from the service's properties.
        observations_.push_back(device_->observeServices(powerSourceMatch(), queue, [m](std::string, std::string change) {
            if (change == platform::device::protocol::kServicePropertiesChanged) m->powerSourceChanged();
        }));

        // The state is read afresh each time. Zero counts as not blanked, and so does a state that
        // cannot be read.
        auto readScreen = [m] {
            auto state = platform::notify::state(kScreenBlankedNotification);
            m->setIsScreenBlanked(state && *state != 0);
        };
        // Registering before the first reading means a change between the two still causes another
        // reading. The reading itself is needed because the notification tells only of changes: a
        // screen already blanked would otherwise count as lit until the next one.
        listen(kScreenBlankedNotification, queue, readScreen);
        readScreen();
        // A device notice; it can overtake the change event the host's clocks follow, so the
        // handler reads the device's clocks first.
        auto timeChange = device_->notifier().observe(kSignificantTimeChangeNotification, queue, [m, device = device_] {
            // A failed read is logged and the monitor is told all the same, so it then compares
            // the clocks as they stand.
            if (auto read = device->readDeviceClocks(); !read)
                logError("BackgroundTaskAgentMonitor: could not read the device's clocks: %@", read.error());
            m->significantTimeChange();
        });
        if (timeChange) timeObservation_ = std::move(*timeChange);
        else logError("BackgroundTaskAgentMonitor: could not observe %{public}s: %@", kSignificantTimeChangeNotification, timeChange.error());

        observations_.push_back(device_->observeProperties(
            {std::string(platform::device::kCallStatusesProperty), std::string(platform::device::kRegistrationStatusProperty)},
            queue, [m](std::set<std::string> changed) {
                // One delivery can name both properties, so each is tested on its own.
                if (changed.contains(std::string(platform::device::kCallStatusesProperty))) m->updateCallState();
                if (changed.contains(std::string(platform::device::kRegistrationStatusProperty)))
                    m->processRegistrationNotification();
            }));

        auto sleep = device_->registerForSleep(queue, [m](platform::device::PowerMessage message,
                                                          platform::device::PowerAnswer answer) {
            using platform::device::PowerMessage;
            // The first two messages are answered with the monitor's verdict. The monitor is
            // called before the answer is given, so its network wait is already held when sleep
            // may go on. The last two only inform, and their answer is left unused.
            switch (message) {
            case PowerMessage::CanSystemSleep: std::move(answer)(m->systemPowerMessage(SystemPowerMessage::CanSystemSleep)); break;
            case PowerMessage::SystemWillSleep: std::move(answer)(m->systemPowerMessage(SystemPowerMessage::SystemWillSleep)); break;
            case PowerMessage::SystemWillNotSleep: m->systemPowerMessage(SystemPowerMessage::SystemWillNotSleep); break;
            case PowerMessage::SystemHasPoweredOn: m->systemPowerMessage(SystemPowerMessage::SystemHasPoweredOn); break;
            }
        });
        if (sleep) observations_.push_back(std::move(*sleep));
        else logError("BackgroundTaskAgentMonitor: could not register for system power: %@", sleep.error());
        return true;
    }

    std::optional<common::Dictionary> networkValues(const std::vector<std::string>& keys,
                                                    const std::vector<std::string>& patterns) override {
        // The error is dropped here; the caller learns only that there are no values, which
        // differs from an empty dictionary.
        auto values = device_->storeValues(keys, patterns);
        if (!values) return std::nullopt;
        return std::move(*values);
    }

    // Uses the first matching service. Without one the dictionary is empty, and the monitor then
    // keeps the battery level it had.
    common::Dictionary powerSourceProperties() override {
        auto matched = device_->matchServices(powerSourceMatch());
        if (!matched || matched->empty()) return {};
        const common::Dictionary* properties = matched->front().dictionaryAt("Properties");
        // Returned as a copy, because the pointer leads into the local match result.
        return properties ? *properties : common::Dictionary{};
    }

    // An unreadable property or one that is not an array looks the same as no calls. Entries that
    // are not integers are skipped, so the first status returned is the first one that could be
    // read.
    std::vector<std::int64_t> callStatuses() override {
        std::vector<std::int64_t> statuses;
        auto calls = device_->property(std::string(platform::device::kCallStatusesProperty));
        if (!calls || !calls->array()) return statuses;
        for (const common::Value& call : *calls->array())
            if (auto status = call.asInt64()) statuses.push_back(*status);
        return statuses;
    }

    // A status that is missing, unreadable or not a string counts as not roaming.
    bool isRegisteredRoaming() override {
        auto status = device_->property(std::string(platform::device::kRegistrationStatusProperty));
        return status && status->string() && *status->string() == platform::device::kRegistrationStatusRegisteredRoaming;
    }

    std::optional<std::uint32_t> kernelMonotonicSeconds() override {
        // Integer division of nanoseconds drops the fraction, so 1,999,999,999 ns gives 1 s. The
        // 32-bit result wraps only after about 136 years.
        return static_cast<std::uint32_t>(platform::clockNow(platform::Clock::Continuous) / 1'000'000'000);
    }

    double absoluteTime() override {
        // Dividing as a double keeps the fraction of a second; the shift then moves the origin
        // from 1970 to 2001, so Unix time 978307200 becomes 0.
        return common::unixToReference(static_cast<double>(platform::clockNow(platform::Clock::Wall)) / 1e9);
    }

private:
    static platform::device::ServiceMatch powerSourceMatch() {
        return platform::device::ServiceMatch::byClass(std::string(platform::device::kPowerSourceClass));
    }

    void listen(const char* name, const platform::Queue& queue, common::RepeatingCallback<void()> handler) {
        auto registration = platform::notify::registerHandler(name, queue, std::move(handler));
        if (registration) registrations_.push_back(std::move(*registration));
        else logError("BackgroundTaskAgentMonitor: could not observe %{public}s: %@", name, registration.error());
    }

    // Declared before the observations and so released after them: each subscription ends while
    // this object still holds the device.
    std::shared_ptr<Device> device_;
    std::vector<platform::device::Observation> observations_;
    std::vector<platform::notify::Registration> registrations_;
    std::unique_ptr<platform::device::NotifierObservation> timeObservation_;
};

}  // namespace

std::unique_ptr<ConditionSources> makeDeviceConditionSources(std::shared_ptr<Device> device) {
    return std::make_unique<DeviceConditionSources>(std::move(device));
}

}  // namespace jobwindow
