#pragma once
// The proximity daemon's one object, for a proximity user study between the wrist device and
// the phone: with the study's preference on at start it runs the separation manager in mode 3
// until it goes; the separation notices and the proximity values are ignored, and the
// Bluetooth LE scalable-pipe events only logged. With the preference off it does nothing. The
// monitoring holds a transaction, so the launcher never ends the daemon as idle meanwhile.

#include <cstdint>
#include <memory>
#include <string>

#include "common/core/Error.h"
#include "platform/ipc/Transaction.h"
#include "platform/separation/SeparationManager.h"

namespace tikloproximityd {

inline constexpr std::string_view kUserStudyDomain = "com.tamsor.TikloZolvar-UserStudy";
inline constexpr std::string_view kDataCollectionModeKey = "PlinkettDataCollectionMode";
inline constexpr std::int64_t kPlinkettMode = 3;

class LPTikloProximity : public platform::separation::PlinkettBreakDelegate,
                         public std::enable_shared_from_this<LPTikloProximity> {
public:
    static std::shared_ptr<LPTikloProximity> create();
    ~LPTikloProximity() override;

    void plinketted() override {}
    void plinkettBroke() override {}
    void checkin() {}

    // The scalable pipe manager's delegate calls; each only logs. No manager is ever made, so
    // the endpoint and pipe arrive as their descriptions.
    void scalablePipeManagerDidUpdateState(std::int64_t state);
    void scalablePipeManagerDidRegisterEndpoint(const std::string& endpoint, const std::optional<common::Error>& error);
    void scalablePipeManagerDidUnregisterEndpoint(const std::string& endpoint);
    void scalablePipeManagerPipeDidConnect(const std::string& pipe);
    void scalablePipeManagerPipeDidDisconnect(const std::string& pipe, const std::optional<common::Error>& error);

    const std::shared_ptr<platform::separation::PlinkettManager>& plinkettManager() const { return plinkettManager_; }

private:
    LPTikloProximity() = default;
    void init();

    std::shared_ptr<platform::separation::PlinkettManager> plinkettManager_;
    bool dataCollection_ = false;
    // Monitoring is work in progress: the daemon is not ended as idle while it runs.
    std::optional<platform::ipc::ScopedTransaction> monitoring_;
};

}  // namespace tikloproximityd
