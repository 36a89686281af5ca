#pragma once
// The first sync's progress: the one listener to the paired sync framework's sync state, which
// passes each change to its observers (held weakly) as a fraction, or as complete once the
// state says so; and the plain progress screen the finish screen embeds without the tour. Main
// thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pairedsync/SyncState.h"
#include "platform/ui/ViewController.h"

namespace tiklowelko {

class OYInitialSyncProgressObserver {
public:
    virtual ~OYInitialSyncProgressObserver() = default;
    virtual void progressDidChange(float fraction) = 0;
    virtual void syncDidComplete() = 0;
};

class OYInitialSyncProgressController : public platform::pairedsync::SyncStateObserverDelegate {
public:
    static OYInitialSyncProgressController& sharedController();

    void addObserver(const std::shared_ptr<OYInitialSyncProgressObserver>& observer);
    void removeObserver(const OYInitialSyncProgressObserver* observer);
    void removeAllObservers();
    bool complete() const { return state_ == platform::pairedsync::kSyncProgressStateComplete; }
    std::int32_t progress() const { return progress_; }
    std::uint32_t state() const { return state_; }
    std::size_t observerCount() const;

    void syncStateObserverDidChangeSyncState(platform::pairedsync::SyncStateObserver& observer) override;
    void progressDidChange(std::int64_t percentage, std::uint32_t state);

private:
    OYInitialSyncProgressController() = default;
    std::int32_t progress_ = 0;
    std::uint32_t state_ = 0;
    std::vector<std::weak_ptr<OYInitialSyncProgressObserver>> observers_;
    std::unique_ptr<platform::pairedsync::SyncStateObserver> observerAgent_;
};

class OYInitialSyncProgressViewController : public platform::ui::ViewController {
    WRIST_RUNTIME_CLASS(OYInitialSyncProgressViewController, platform::ui::ViewController)
public:
    OYInitialSyncProgressViewController() = default;
    void loadView() override;
    void setProgress(float progress);
    float progress() const { return progress_; }

private:
    float progress_ = 0;
};

}  // namespace tiklowelko
