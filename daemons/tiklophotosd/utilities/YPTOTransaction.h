#pragma once
// A named stretch of asynchronous work: holds one of the process's transactions (so the launch
// service does not end the daemon meanwhile) and counts in the daemon's own tally, which the
// keep-alive marker "/var/mobile/Library/TikloPhotos/KeepAlive" mirrors: the marker exists
// exactly while a transaction lives, so the launch service starts the daemon again should it
// die with work in hand. Thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/ipc/Transaction.h"

namespace tiklophotosd {

inline constexpr const char* kKeepAliveDirectory = "/var/mobile/Library/TikloPhotos";
inline constexpr const char* kKeepAliveFile = "/var/mobile/Library/TikloPhotos/KeepAlive";

class YPTOTransaction {
public:
    // `description` names the work, "com.tamsor.tiklophotosd.<purpose>".
    explicit YPTOTransaction(std::string description, std::optional<common::Dictionary> userInfo = std::nullopt,
                             std::shared_ptr<const void> context = nullptr);
    ~YPTOTransaction();
    YPTOTransaction(const YPTOTransaction&) = delete;
    YPTOTransaction& operator=(const YPTOTransaction&) = delete;

    const std::string& transactionDescription() const { return description_; }
    const std::optional<common::Dictionary>& userInfo() const { return userInfo_; }
    const std::shared_ptr<const void>& context() const { return context_; }
    void setNeedsMoreTime() const;
    std::string description() const;

    // Live transactions of the process.
    static std::uint64_t count();
    static void createKeepAliveFile();
    static void deleteKeepAliveFile();

private:
    platform::ipc::ScopedTransaction transaction_;
    std::string description_;
    std::optional<common::Dictionary> userInfo_;
    std::shared_ptr<const void> context_;
};

using TransactionRef = std::shared_ptr<YPTOTransaction>;

}  // namespace tiklophotosd
