#pragma once
// Tests: a setup controller stand-in that records what screens tell it.

#include <string>
#include <utility>
#include <vector>

#include "apps/tiklowelko/flow/WelkoController.h"
#include "platform/ui/ViewController.h"

namespace tiklowelko::testing {

class RecordingFlow : public WelkoControllerDelegate {
public:
    void welkoControllerDone(platform::ui::ViewController& screen) override {
        done.push_back(&screen);
        interactionWhenDone = screen.isViewLoaded() ? screen.view().isUserInteractionEnabled() : true;
    }
    void welkoControllerDone(platform::ui::ViewController& screen, const std::string& next) override {
        doneWithNext.emplace_back(&screen, next);
    }
    platform::ui::ViewController* popToWelkoControllerWithClass(const std::string&, bool) override { return nullptr; }
    platform::ui::ViewController* topWelkoController() override { return nullptr; }
    void welkoControllerReleaseHold(platform::ui::ViewController&) override {}
    void welkoControllerCancelAnyHold() override {}
    void localeCheck(double delay) override { checks.push_back(delay); }

    std::vector<platform::ui::ViewController*> done;
    std::vector<std::pair<platform::ui::ViewController*, std::string>> doneWithNext;
    std::vector<double> checks;
    bool interactionWhenDone = false;
};

}  // namespace tiklowelko::testing
