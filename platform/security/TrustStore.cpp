#include "platform/security/TrustStore.h"

#include "common/fs/DeviceRoot.h"
#include "platform/security/Digest.h"
#include "platform/security/SecurityStatus.h"
#include "platform/sqlite/Database.h"

namespace platform::security {

namespace {

using common::Result;

constexpr const char* kTrustSchema = R"sql(
CREATE TABLE IF NOT EXISTS trust (
    digest BLOB PRIMARY KEY,
    certificate BLOB NOT NULL,
    settings BLOB);
)sql";

// Settings as bytes: for each setting its policy (0: every policy, else the policy's number plus
// one) and its result. NULL: full trust.
std::optional<common::Bytes> encodeSettings(const TrustSettings& settings) {
    if (!settings) return std::nullopt;
    common::Bytes bytes;
    for (const TrustSetting& setting : *settings) {
        bytes.push_back(setting.policy ? static_cast<std::uint8_t>(static_cast<int>(*setting.policy) + 1) : 0);
        bytes.push_back(static_cast<std::uint8_t>(setting.result));
    }
    return bytes;
}

Result<TrustSettings> decodeSettings(const std::optional<common::Bytes>& bytes) {
    if (!bytes) return TrustSettings{};
    if (bytes->size() % 2 != 0) return securityFailure(SecurityStatus::Decode, "damaged trust settings");
    std::vector<TrustSetting> settings;
    for (std::size_t i = 0; i < bytes->size(); i += 2) {
        const std::uint8_t policy = (*bytes)[i], result = (*bytes)[i + 1];
        if (policy > static_cast<int>(TrustPolicy::CodeSigning) + 1 || result > static_cast<int>(TrustSettingsResult::Unspecified))
            return securityFailure(SecurityStatus::Decode, "damaged trust settings");
        TrustSetting setting;
        if (policy != 0) setting.policy = static_cast<TrustPolicy>(policy - 1);
        setting.result = static_cast<TrustSettingsResult>(result);
        settings.push_back(setting);
    }
    return TrustSettings(std::move(settings));
}

template <class T>
Result<T> fromTrustDatabase(Result<T> result, std::string_view what) {
    if (result) return result;
    return securityFailure(SecurityStatus::NotAvailable, std::string(what) + ": " + result.error().localizedDescription());
}

common::Bytes digestOf(const Certificate& certificate) { return digest(DigestAlgorithm::Sha256, certificate.toDer()); }

}  // namespace

bool trustSettingsTrustAsRoot(const TrustSettings& settings, TrustPolicy policy) {
    if (!settings) return true;
    for (const TrustSetting& setting : *settings) {
        if (setting.policy && *setting.policy != policy) continue;
        switch (setting.result) {
        case TrustSettingsResult::TrustRoot:
        case TrustSettingsResult::TrustAsRoot: return true;
        default: return false;
        }
    }
    return false;
}

Result<std::unique_ptr<TrustStore>> TrustStore::forDomain(TrustStoreDomain, std::string storePath) {
    if (storePath.empty()) storePath = std::string(kTrustStoreDevicePath);
    std::error_code ec;
    std::filesystem::create_directories(common::fs::hostPath(storePath).parent_path(), ec);
    if (ec) return securityFailure(SecurityStatus::NotAvailable, "creating the trust store's folder: " + ec.message());
    std::unique_ptr<TrustStore> store(new TrustStore(Queue::serial("com.tamsor.platform.security.truststore")));
    Result<void> opened;
    store->queue_.sync([&] {
        sqlite::DatabaseOptions options;
        // Readable by every process; only root writes.
        options.mode = 0644;
        options.protection = common::fs::ProtectionClass::None;
        options.schema.version = 1;
        options.schema.create = [](sqlite::Database& db) { return db.executeScript(kTrustSchema); };
        options.queue = store->queue_;
        store->db_ = std::make_unique<sqlite::Database>(storePath, std::move(options));
        opened = fromTrustDatabase(store->db_->open(), "opening the trust store");
    });
    TRY(opened);
    return store;
}

TrustStore::TrustStore(Queue queue) : queue_(std::move(queue)) {}

TrustStore::~TrustStore() {
    queue_.sync([&] { db_.reset(); });
}

Result<void> TrustStore::setTrustSettings(const Certificate& certificate, const TrustSettings& settings) {
    return queue_.syncValue([&]() -> Result<void> {
        return fromTrustDatabase(db_->execute("INSERT INTO trust (digest, certificate, settings) VALUES (?, ?, ?) "
                                              "ON CONFLICT(digest) DO UPDATE SET settings = excluded.settings",
                                              digestOf(certificate), certificate.toDer(), encodeSettings(settings)),
                                 "writing trust settings");
    });
}

Result<TrustSettings> TrustStore::trustSettings(const Certificate& certificate) {
    return queue_.syncValue([&]() -> Result<TrustSettings> {
        auto found = fromTrustDatabase([&]() -> Result<std::optional<std::optional<common::Bytes>>> {
            auto select = TRY(db_->cached("SELECT settings FROM trust WHERE digest = ?"));
            TRY(select.bindAll(digestOf(certificate)));
            if (!TRY(select.step())) return std::optional<std::optional<common::Bytes>>{};
            return std::optional(TRY(select.optionalBlob(0)));
        }(), "reading trust settings");
        TRY_ASSIGN(auto row, std::move(found));
        if (!row) return securityFailure(SecurityStatus::ItemNotFound, "the trust store does not hold the certificate");
        return decodeSettings(*row);
    });
}

Result<void> TrustStore::removeCertificate(const Certificate& certificate) {
    return queue_.syncValue([&]() -> Result<void> {
        TRY(fromTrustDatabase(db_->execute("DELETE FROM trust WHERE digest = ?", digestOf(certificate)), "removing a trusted certificate"));
        if (db_->changes() == 0) return securityFailure(SecurityStatus::ItemNotFound, "the trust store does not hold the certificate");
        return {};
    });
}

Result<std::vector<Certificate>> TrustStore::anchors(TrustPolicy policy) {
    return queue_.syncValue([&]() -> Result<std::vector<Certificate>> {
        auto rows = fromTrustDatabase([&]() -> Result<std::vector<std::pair<common::Bytes, std::optional<common::Bytes>>>> {
            auto select = TRY(db_->cached("SELECT certificate, settings FROM trust ORDER BY rowid"));
            std::vector<std::pair<common::Bytes, std::optional<common::Bytes>>> found;
            while (TRY(select.step())) found.emplace_back(TRY(select.blob(0)), TRY(select.optionalBlob(1)));
            return found;
        }(), "reading the trust store");
        TRY_ASSIGN(auto found, std::move(rows));
        std::vector<Certificate> anchors;
        for (const auto& [der, encoded] : found) {
            auto settings = decodeSettings(encoded);
            auto certificate = Certificate::fromDer(der);
            // A damaged entry trusts nothing.
            if (settings && certificate && trustSettingsTrustAsRoot(*settings, policy)) anchors.push_back(std::move(*certificate));
        }
        return anchors;
    });
}

TrustOutcome evaluateWithTrustStore(const std::vector<Certificate>& chain, TrustPolicy policy, const std::string& hostName, TrustStore& store) {
    auto anchors = store.anchors(policy);
    if (!anchors) return {TrustResult::OtherError, "the trust store cannot be read: " + anchors.error().localizedDescription()};
    TrustOutcome last{TrustResult::FatalFailure, "no certificate of the trust store is trusted for this use"};
    for (const Certificate& anchor : *anchors) {
        TrustEvaluation evaluation(chain, anchor);
        evaluation.setPolicy(policy, hostName);
        TrustOutcome outcome = evaluation.evaluate();
        if (outcome.trusted()) return outcome;
        last = std::move(outcome);
    }
    return last;
}

}  // namespace platform::security
