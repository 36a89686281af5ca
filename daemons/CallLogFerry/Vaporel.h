#pragma once
// The cloud-store side of the helper, inert on the wrist: the component reports itself inactive
// and answers every request at once with nothing; the push connection delegate only logs; the
// paired-sync coordinator never starts a session.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/Loggers.h"

namespace calllogferry {

class VaporelProtocol {
public:
    using UpdatesCallback = common::OnceCallback<void(platform::callhistory::CHTransactions, bool moreComing,
                                                      std::optional<common::Bytes> changeToken, std::optional<common::Error>)>;
    virtual ~VaporelProtocol() = default;
    virtual void getUpdatesWithQualityOfService(std::int32_t qos, UpdatesCallback callback) = 0;
    virtual void upload(const platform::callhistory::CHTransactions& transactions,
                        common::OnceCallback<void(std::optional<common::Error>)> callback) = 0;
    virtual void deleteAndRecreateRecordZone(common::OnceCallback<void(std::string)> callback) = 0;
    virtual bool isActive() = 0;
};

class Vaporel final : public VaporelProtocol {
public:
    static std::shared_ptr<Vaporel> create() { return std::make_shared<Vaporel>(); }
    void getUpdatesWithQualityOfService(std::int32_t, UpdatesCallback callback) override {
        std::move(callback)({}, false, std::nullopt, std::nullopt);
    }
    void upload(const platform::callhistory::CHTransactions&, common::OnceCallback<void(std::optional<common::Error>)> callback) override {
        std::move(callback)(std::nullopt);
    }
    void deleteAndRecreateRecordZone(common::OnceCallback<void(std::string)> callback) override { std::move(callback)({}); }
    bool isActive() override { return false; }
};

class CHPushConnectionDelegate : public platform::callhistory::CHLogger {
public:
    CHPushConnectionDelegate() : CHLogger("ZEPConnection") {}
    void didReceiveToken(const common::Bytes& token, const std::string& topic, const std::string& identifier);
    void didReceivePublicToken(const common::Bytes& token);
    void didReceiveIncomingMessage(const std::string& topic);
};

class CHPairedSyncCoordinator : public platform::callhistory::CHLogger {
public:
    CHPairedSyncCoordinator() : CHLogger("CHPairedSyncCoordinator") {}
    bool isSessionActive() const { return false; }
    void syncComplete() {}
    void syncFailedWithError(const std::optional<common::Error>&) {}
};

}  // namespace calllogferry
