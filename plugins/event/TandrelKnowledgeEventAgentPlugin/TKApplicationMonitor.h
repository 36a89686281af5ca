#pragma once
// The focal-application monitor: follows which app is in focus on the main display and
// publishes it into the user context, as current event of the "FocalApp" stream (finished ones
// go to the historical handler), together with the apps the app switcher shows and the watch
// face's active complications.
//
// Layout updates arrive on the layout monitor's queue; the complications are refreshed on a
// queue of their own. start() and stop() are counted: the first start and the last stop act.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TKMonitor.h"
#include "platform/dispatch/Source.h"
#include "libs/braskapp/MQBraskApplicationManagerConnection.h"
#include "platform/shell/DisplayLayoutMonitor.h"

namespace tandrel {

class TKApplicationMonitor : public TKMonitor {
public:
    static std::shared_ptr<TKApplicationMonitor> create();
    ~TKApplicationMonitor() override;

    std::optional<std::string> eventStream() const override { return "FocalApp"; }
    void start() override;
    void stop() override;
    void synchronouslyReflectCurrentValue() override;

    // The app in focus of a layout: its first primary shell element other than an alert.
    static std::optional<std::string> identifierFromLayout(const platform::shell::DisplayLayout& layout);
    // The layout monitor's observer (on its queue).
    void layoutDidUpdate(const platform::shell::DisplayLayout& layout);
    void obtainCurrentValue();

    // The watch face's complications; none when the host does not answer within the timeout.
    std::optional<std::vector<std::string>> currentActiveComplications();
    void setCurrentActiveComplications();
    // The complications-changed notification: one refresh 2 s after the last of a burst.
    void complicationsChanged();
    const platform::Queue& complicationsQueue() const { return complicationsQueue_; }
    void setComplicationsTimeoutForTesting(platform::Duration timeout) { complicationsTimeout_ = timeout; }

    // System extensions and services that are not apps the wearer uses.
    static bool ignoreAppExtension(const std::string& bundleIdentifier);

    static KnowledgeEvent defaultEvent();
    static KnowledgeEvent eventWithBundleIdentifier(const std::optional<std::string>& bundleIdentifier,
                                                    const std::optional<std::string>& launchReason);
    // Keeps from history events without an identifier and the default one.
    static bool eventFilterBlock(const KnowledgeEvent& event);
    // The identifier, or "" for none and for the home screen, as the app in focus.
    static void setFocalApplication(const std::optional<std::string>& bundleIdentifier, const std::optional<std::string>& launchReason);
    static void addServicesForeground(const std::vector<std::string>& added, const std::vector<std::string>& removed);

protected:
    explicit TKApplicationMonitor(std::string className);

private:
    void platformSpecificStart();
    void platformSpecificStop();
    void registerForActiveComplicationChangeNotifications();

    std::unique_ptr<platform::shell::DisplayLayoutMonitor> monitor_;
    platform::shell::DisplayLayoutMonitor::ObserverId observer_ = 0;
    std::vector<std::string> previouslyForegroundServices_;
    std::optional<std::string> lastIdentifierSet_;
    platform::Queue complicationsQueue_;
    platform::Source complicationsTimer_;
    platform::notify::Registration complicationsRegistration_;
    platform::Duration complicationsTimeout_ = std::chrono::seconds(5);
    // The wrist-app host's app-manager service, which knows the active complications.
    std::shared_ptr<braskapp::MQBraskApplicationManagerConnection> appManager_;
};

}  // namespace tandrel
