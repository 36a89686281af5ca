#pragma once
// contactferryd as the phone meets it: a booted device with the paired-device link and the
// phone's end of the contacts channel (the phone is the master store). The helpers build the
// phone's changes and read what the daemon left on the device: its log, the pairing's state
// files and the shadow.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "common/plist/PropertyList.h"
#include "daemons/contactferryd/StatusReporter.h"
#include "daemons/contactferryd/sync/ContactsShadow.h"
#include "daemons/contactferryd/sync/Favorites.h"
#include "daemons/contactferryd/sync/SyncInterface.h"
#include "daemons/contactferryd/wire/FastSerializer.h"
#include "platform/contacts/ContactStore.h"
#include "platform/ipc/Connection.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/SyncPhoneDriver.h"

namespace contactferryd::testing {

inline constexpr std::string_view kJob = "com.tamsor.contactferryd";

using peers::phone::SyncPhoneChange;
using peers::phone::SyncPhoneSession;
using PeerSession = sync::SyncService::PeerSession;

inline SyncPhoneChange sealed(sync::ChangeType type, const contactferry::ABSPBSyncObject& envelope) { return {type, envelope.data()}; }

// A contact change as the phone sends it, the contact in the fast encoding (or raw bytes).
inline SyncPhoneChange contactChange(const std::string& guid, std::optional<common::Bytes> fast, sync::ChangeType type = sync::ChangeType::Add) {
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    object->setGuid(guid);
    object->setLinkGuid(guid);
    if (fast) object->setFastEncodingData(std::move(*fast));
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbSyncObject(std::move(object));
    return sealed(type, envelope);
}

inline platform::contacts::Contact person(const std::string& guid, const std::string& family) {
    platform::contacts::Contact c;
    c.identifier = guid;
    c.familyName = family;
    return c;
}

inline SyncPhoneChange added(const std::string& guid, const std::string& family) {
    return contactChange(guid, wire::fastSerialize(person(guid, family)));
}

inline std::shared_ptr<contactferry::ABSPBSyncObject> envelopeOf(const SyncPhoneChange& change) {
    return contactferry::ABSPBSyncObject::fromData(change.data);
}

class ContactFerryDevice : public ::testing::Test {
protected:
    explicit ContactFerryDevice(bool alerts = false) : device_(options(alerts)) {}

    static platform::testkit::DeviceOptions options(bool alerts) {
        platform::testkit::DeviceOptions options;
        options.components = {"contactferryd"};
        options.companion = true;
        options.linkComponents = true;
        options.alerts = alerts;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        phone_ = peers::phone::SyncPhoneDriver::attach(std::string(kContactFerryService), true);
        ASSERT_TRUE(phone_);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "contactferryd:\n" << log() << "\n";
        for (auto& client : statusClients_) client.cancel();
        phone_.reset();
        device_.shutdown();
    }

    std::string log() const {
        std::ifstream in(device_.jobLog(kJob));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool logged(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return device_.waitForLogLine(device_.jobLog(kJob), text, timeout);
    }
    std::size_t timesLogged(std::string_view text) const {
        const std::string all = log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // Waits until the daemon's side of `count` sessions ended ("Done." is its last line of each).
    bool daemonDone(std::size_t count) {
        return platform::testkit::waitUntil([&] { return timesLogged("] Done.") >= count; }, std::chrono::seconds(60));
    }

    // The phone's reset session of `changes`, run to its end on both sides: the store holds them.
    void syncFromPhone(std::vector<SyncPhoneChange> changes) {
        const std::size_t before = phone_->sessions().size();
        phone_->script([&](auto& s) { s.toSend = std::move(changes); });
        phone_->startResetSession();
        auto session = phone_->endedSession(before + 1);
        ASSERT_TRUE(session);
        ASSERT_FALSE(session->error) << session->error->description();
        ASSERT_TRUE(daemonDone(before + 1));
    }

    // The phone's delta session of `changes`, ended on both sides.
    std::optional<SyncPhoneSession> phoneSends(std::vector<SyncPhoneChange> changes) {
        phone_->script([&](auto& s) { s.toSend = std::move(changes); });
        return phoneSendsItsChanges();
    }
    // A delta session of what the phone's script already holds.
    std::optional<SyncPhoneSession> phoneSendsItsChanges() {
        const std::size_t before = phone_->sessions().size();
        const std::size_t done = timesLogged("] Done.");
        phone_->startDeltaSession();
        auto session = phone_->endedSession(before + 1);
        if (!session || !daemonDone(done + 1)) return std::nullopt;
        return session;
    }

    // The wrist's session of `kind`, asked by the phone, ended on both sides.
    std::optional<SyncPhoneSession> wristSends(PeerSession kind = PeerSession::Delta) {
        const std::size_t before = phone_->sessions().size();
        const std::size_t done = timesLogged("] Done.");
        phone_->askWristForSession(kind);
        auto session = phone_->endedSession(before + 1);
        if (!session || !daemonDone(done + 1)) return std::nullopt;
        return session;
    }

    // Whether a session runs, as the status service answers this process, which holds no
    // entitlement; the answer may come later (the service starts with the daemon).
    platform::testkit::Future<bool> askIsSyncing() {
        platform::testkit::Future<bool> answer;
        auto& client = statusClients_.emplace_back(platform::ipc::Connection::toService(std::string(kStatusReporterService)));
        client.activate();
        client.sendWithReply(common::Dictionary{{std::string(kStatusRequestKey), std::string(kIsSyncingRequest)}},
                             platform::Queue::global(), [answer](common::Result<platform::ipc::Message> reply) {
                                 if (!reply) return answer.set(common::fail(reply.error()));
                                 const common::Value* syncing = reply->find(kIsSyncingKey);
                                 if (!syncing || !syncing->asBool()) return answer.set(common::fail("test", 1, "no isSyncing in the answer"));
                                 answer.set(*syncing->asBool());
                             });
        return answer;
    }
    std::optional<bool> isSyncing() {
        auto answer = askIsSyncing().get(std::chrono::seconds(30));
        return answer ? std::optional<bool>(*answer) : std::nullopt;
    }

    // The pairing's "AddressBook" state folder on the host.
    std::optional<std::filesystem::path> stateFolder() const {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(device_.host("/var/mobile/Library/DeviceRegistry"), ignored))
            if (std::filesystem::is_directory(entry.path() / "AddressBook")) return entry.path() / "AddressBook";
        return std::nullopt;
    }
    common::Dictionary serverState() const {
        auto folder = stateFolder();
        auto read = folder ? common::plist::readFile(*folder / "ServerState.plist") : common::Result<common::Value>(common::Value());
        return read && read->dictionary() ? *read->dictionary() : common::Dictionary{};
    }
    std::optional<std::int64_t> serverInteger(std::string_view key) const {
        const common::Dictionary state = serverState();
        auto it = state.find(key);
        return it == state.end() ? std::nullopt : it->second.asInt64();
    }
    // The guids the shadow holds: the one in `folder` (a pairing's state folder), else the first.
    std::set<std::string> shadowGuids(std::optional<std::filesystem::path> folder = std::nullopt) const {
        if (!folder) folder = stateFolder();
        if (!folder) return {};
        const std::string devicePath = "/" + std::filesystem::relative(*folder / "ABSABShadow.db", device_.root()).string();
        ABSContactsShadow shadow([devicePath] { return std::optional<std::string>(devicePath); });
        std::set<std::string> guids;
        shadow.forEach([&](const ABSContactsPortableKey& key, double) {
            guids.insert(key.guid());
            return false;
        });
        return guids;
    }

    // The device's store, as another process than the daemon writes it.
    platform::contacts::ContactStore& store() {
        if (!store_) store_.emplace();
        return *store_;
    }
    std::vector<platform::contacts::Contact> stored() { return store().fetch({.unifyResults = false}).value_or(std::vector<platform::contacts::Contact>{}); }

    platform::testkit::Device device_;
    std::unique_ptr<peers::phone::SyncPhoneDriver> phone_;
    std::optional<platform::contacts::ContactStore> store_;
    std::vector<platform::ipc::Connection> statusClients_;
};

}  // namespace contactferryd::testing
