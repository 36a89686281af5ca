// contactferryd sending the wrist's changes when the phone asks, in a booted device: the diff
// against the shadow, packet numbers, a declined change offered again, the failure state after
// a time-out with its retry activity, a session error seen while sending, collisions, and the
// recovery at a restart.

#include <cstdio>
#include <sstream>

#include "daemons/contactferryd/sync/Metrics.h"
#include "daemons/contactferryd/test/ContactFerryDevice.h"
#include "common/core/Time.h"
#include "libs/messages/contactferry/ContactFerryMetrics.msg.h"
#include "platform/notify/Notify.h"
#include "platform/telemetry/TelemetryReader.h"

namespace contactferryd::testing {
namespace {

class ContactFerrySendingTest : public ContactFerryDevice {
protected:
    void addLocal(std::size_t count) {
        platform::contacts::SaveRequest request;
        for (std::size_t i = 0; i < count; ++i) request.addContact(person("L" + std::to_string(1000 + i), "Local"));
        ASSERT_TRUE(store().execute(request));
    }
    // The daemon's hand-overs as the framework logged its enqueue calls: a call that refused
    // nothing, or answered other than 1, ended one; the changes taken since the one before are
    // its batch.
    struct HandOver {
        std::int64_t answer;
        std::size_t taken;
    };
    std::vector<HandOver> handOvers() const {
        std::vector<HandOver> all;
        std::istringstream lines(log());
        std::size_t taken = 0;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(": enqueue answered ");
            if (at == std::string::npos) continue;
            long long answer = 0, took = 0;
            if (std::sscanf(line.c_str() + at, ": enqueue answered %lld, %lld taken", &answer, &took) != 2) continue;
            taken += static_cast<std::size_t>(took);
            if (answer == 1 && line.find(", then one refused") != std::string::npos) continue;
            all.push_back({answer, taken});
            taken = 0;
        }
        return all;
    }
};

std::uint32_t low31(std::int32_t number) { return static_cast<std::uint32_t>(number) & 0x7FFFFFFFu; }

// The packet numbers of `envelopes` follow one another without a gap.
void expectConsecutive(const std::vector<std::shared_ptr<contactferry::ABSPBSyncObject>>& envelopes) {
    for (std::size_t i = 1; i < envelopes.size(); ++i)
        EXPECT_EQ(low31(envelopes[i]->sequenceNumber()), (low31(envelopes[i - 1]->sequenceNumber()) + 1) & 0x7FFFFFFFu) << i;
}

std::vector<std::shared_ptr<contactferry::ABSPBSyncObject>> envelopes(const std::vector<SyncPhoneChange>& changes) {
    std::vector<std::shared_ptr<contactferry::ABSPBSyncObject>> all;
    for (const auto& change : changes) all.push_back(envelopeOf(change));
    return all;
}

TEST_F(ContactFerrySendingTest, ADeltaSendsAddsAndModifiesThenDeletesThenTheFavourites) {
    syncFromPhone({added("A", "Alpha"), added("C", "Gamma")});
    // Another process changes the store a little later: A's date of change moves on.
    common::setWallClockOffsetForDevice(5);
    platform::contacts::SaveRequest edit;
    edit.updateContact(person("A", "Alpha, changed"));
    edit.addContact(person("B", "Beta"));
    edit.deleteContact("C");
    ASSERT_TRUE(store().execute(edit));
    common::setWallClockOffsetForDevice(0);

    auto session = wristSends(PeerSession::Delta);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->error);
    EXPECT_FALSE(session->reset);
    EXPECT_EQ(session->metadata, (common::Dictionary{{"encoding", common::Array{std::string("fast")}}}));
    ASSERT_EQ(session->received.size(), 4u);
    auto sent = envelopes(session->received);
    std::map<std::string, sync::ChangeType> changed;
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(sent[i] && sent[i]->abSyncObject()) << i;
        changed[sent[i]->abSyncObject()->guid().value_or("")] = session->received[i].type;
    }
    EXPECT_EQ(changed, (std::map<std::string, sync::ChangeType>{{"A", sync::ChangeType::Modify}, {"B", sync::ChangeType::Add}}));
    ASSERT_TRUE(sent[2] && sent[2]->abDeleteObject());
    EXPECT_EQ(sent[2]->abDeleteObject()->guid(), "C");
    EXPECT_EQ(session->received[2].type, sync::ChangeType::Delete);
    ASSERT_TRUE(sent[3] && sent[3]->favoritesSyncObject());
    // The process's first number carries bit 31; the rest count on from it.
    EXPECT_LT(sent[0]->sequenceNumber(), 0);
    expectConsecutive(sent);
    EXPECT_EQ(shadowGuids(), (std::set<std::string>{"A", "B"}));
    EXPECT_TRUE(logged("Session rate: "));
    EXPECT_TRUE(logged("Full sync rate: 5.000000, Delta: "));
    EXPECT_EQ(serverInteger("failureCount"), 0);
    // The daemon's trace points: each session's start and end, each save between its two.
    const pid_t pid = device_.listedPid(std::string(kJob));
    ASSERT_NE(pid, 0);
    auto points = platform::telemetry::tracePoints(pid);
    ASSERT_TRUE(points) << points.error().description();
    std::map<std::uint32_t, std::size_t> codes;
    for (const auto& point : *points) ++codes[point.code];
    EXPECT_EQ(codes[0x2BBF1F44], 2u);
    EXPECT_EQ(codes[0x2BBF1F48], 2u);
    EXPECT_GE(codes[0x2BBF1F54], 1u);
    EXPECT_EQ(codes[0x2BBF1F54], codes[0x2BBF1F58]);

    // Nothing changed since: the next delta offers no contact.
    auto again = wristSends(PeerSession::Delta);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->received.size(), 1u);
    EXPECT_TRUE(envelopeOf(again->received[0])->favoritesSyncObject());
}

// Declines the k-th change offered: the process's first (bit 31) or one further on.
class ContactFerryDeclineTest : public ContactFerrySendingTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ContactFerryDeclineTest, AChangeThePhoneDeclinesIsOfferedAgainWithItsWholeNumberAndNoGap) {
    const std::size_t k = GetParam();
    addLocal(120);
    phone_->script([k](auto& s) { s.declineOffer = k; });
    auto session = wristSends(PeerSession::Delta);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->error);
    ASSERT_EQ(session->received.size(), 121u);
    ASSERT_EQ(session->declined.size(), 1u);
    auto sent = envelopes(session->received);
    for (std::size_t i = 0; i < 120; ++i) ASSERT_TRUE(sent[i] && sent[i]->abSyncObject()) << i;
    EXPECT_TRUE(sent[120]->favoritesSyncObject());
    auto declined = envelopeOf(session->declined[0]);
    ASSERT_TRUE(declined && declined->abSyncObject());
    EXPECT_EQ(declined->abSyncObject()->guid(), sent[k - 1]->abSyncObject()->guid());
    EXPECT_EQ(declined->sequenceNumber(), sent[k - 1]->sequenceNumber());
    EXPECT_LT(sent[0]->sequenceNumber(), 0);
    expectConsecutive(sent);
    EXPECT_EQ(shadowGuids().size(), 120u);
    // Batches of 50, 50 and 20, each answered 1; then 2 with the favourites, offered once.
    std::vector<std::int64_t> results;
    std::vector<std::size_t> batches;
    for (const HandOver& h : handOvers()) {
        results.push_back(h.answer);
        batches.push_back(h.taken);
    }
    EXPECT_EQ(results, (std::vector<std::int64_t>{1, 1, 1, 2}));
    ASSERT_FALSE(batches.empty());
    batches.pop_back();
    EXPECT_EQ(batches, (std::vector<std::size_t>{50, 50, 20}));
}

INSTANTIATE_TEST_SUITE_P(FirstOrLater, ContactFerryDeclineTest, ::testing::Values(1u, 7u));

TEST_F(ContactFerrySendingTest, ATimedOutSessionLeavesTheFailureStateUntilTheRetrysResetSucceeds) {
    addLocal(500);
    phone_->script([](auto& s) {
        s.failWith = sync::SyncError::SessionTimedOut;
        s.failAfter = 500;
    });
    auto failed = wristSends(PeerSession::Delta);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->code(), static_cast<std::int64_t>(sync::SyncError::SessionTimedOut));
    EXPECT_EQ(serverInteger("failureCount"), 1);
    const common::Dictionary state = serverState();
    ASSERT_TRUE(state.contains("deltaRate"));
    EXPECT_DOUBLE_EQ(*state.at("deltaRate").asDouble(), 500.0 / 21600.0);
    EXPECT_TRUE(logged("Scheduling a retry sync in 60 seconds."));
    EXPECT_TRUE(logged("Allowing on-battery retry."));

    // In the failure state the daemon refuses a delta.
    phone_->askWristForSession(PeerSession::Delta);
    EXPECT_TRUE(logged("Delta sync request dropped as we are in failure state."));

    // The retry activity asks the phone for a reset; the phone's reset session, ending well,
    // ends the failure state.
    std::vector<SyncPhoneChange> phoneContacts;
    for (std::size_t i = 0; i < 500; ++i) phoneContacts.push_back(added("P" + std::to_string(1000 + i), "Phone"));
    phone_->script([&](auto& s) { s.toSend = phoneContacts; });
    const std::size_t before = phone_->sessions().size();
    const std::size_t done = timesLogged("] Done.");
    ASSERT_EQ(device_.zidevectl({"advance-clock", "60"}).status, 0);
    ASSERT_TRUE(logged("Running scheduled recovery sync check"));
    EXPECT_TRUE(logged("Requesting full sync because: Scheduled retry after failed sync"));
    auto phoneReset = phone_->endedSession(before + 1);
    ASSERT_TRUE(phoneReset);
    EXPECT_TRUE(phoneReset->sending && phoneReset->reset && !phoneReset->refused);
    EXPECT_FALSE(phoneReset->error);
    ASSERT_TRUE(daemonDone(done + 1));
    EXPECT_EQ(serverInteger("failureCount"), 0);
    EXPECT_EQ(serverInteger("sessionEdition"), 1);

    // Out of the failure state a delta runs again; nothing changed since the reset.
    phone_->script([](auto& s) { s.toSend.clear(); });
    auto delta = wristSends(PeerSession::Delta);
    ASSERT_TRUE(delta);
    EXPECT_FALSE(delta->error);
    EXPECT_FALSE(delta->refused);
    ASSERT_EQ(delta->received.size(), 1u);
    EXPECT_TRUE(envelopeOf(delta->received[0])->favoritesSyncObject());

    // A reset the wrist sends reports the full sync.
    auto reset = wristSends(PeerSession::Reset);
    ASSERT_TRUE(reset);
    EXPECT_FALSE(reset->error);
    EXPECT_EQ(reset->received.size(), 501u);
    EXPECT_EQ(serverInteger("failureCount"), 0);
    std::vector<platform::telemetry::WirelessMetric> metrics;
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        metrics = platform::telemetry::wirelessMetrics(kFullSyncMetricContainer).value_or(metrics);
        return !metrics.empty();
    }));
    EXPECT_EQ(metrics.back().componentId, kFullSyncMetricComponent);
    auto event = contactferry::TLMContactFerryFullSyncEvent::fromData(metrics.back().payload);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->result(), 0u);
    EXPECT_EQ(event->approximateRecordCount(), 500u);
    EXPECT_EQ(event->recordsPerSecond(), static_cast<std::uint64_t>(*serverState().at("fullRate").asDouble()));
}

TEST_F(ContactFerrySendingTest, ASessionErrorSeenWhileSendingStopsTheHandlerAndIsReportedAsTheSessionsError) {
    addLocal(120);
    phone_->script([](auto& s) {
        s.failWith = sync::SyncError::LinkUnavailable;
        s.failAfter = 10;
    });
    auto failed = wristSends(PeerSession::Delta);
    ASSERT_TRUE(failed && failed->error);
    EXPECT_EQ(failed->error->code(), static_cast<std::int64_t>(sync::SyncError::LinkUnavailable));
    EXPECT_GE(failed->received.size(), 10u);
    EXPECT_LT(failed->received.size(), 120u);
    EXPECT_EQ(timesLogged("Error sending session: "), 1u);
    EXPECT_NE(log().find("Error sending session: " + failed->error->description()), std::string::npos);
    EXPECT_TRUE(logged("There was a sync error "));
    // Any code other than a time-out or a collision: the failure state and its retry.
    EXPECT_EQ(serverInteger("failureCount"), 1);
    EXPECT_TRUE(logged("Scheduling a retry sync in 60 seconds."));
}

TEST_F(ContactFerrySendingTest, ACollisionAsksForTheSameKindAgainWithoutARetry) {
    addLocal(1);
    phone_->script([](auto& s) { s.failWith = sync::SyncError::Collision; });
    auto delta = wristSends(PeerSession::Delta);
    ASSERT_TRUE(delta && delta->error);
    EXPECT_EQ(delta->error->code(), static_cast<std::int64_t>(sync::SyncError::Collision));
    EXPECT_TRUE(logged("Requesting delta sync due to collision"));
    // The delta asked for again meets the failure state the collided session left.
    EXPECT_TRUE(logged("Delta sync request dropped as we are in failure state."));

    phone_->script([](auto& s) { s.failWith = sync::SyncError::Collision; });
    auto reset = wristSends(PeerSession::Reset);
    ASSERT_TRUE(reset && reset->error);
    EXPECT_EQ(reset->error->code(), static_cast<std::int64_t>(sync::SyncError::Collision));
    EXPECT_TRUE(logged("Requesting reset sync due to collision"));
    // The daemon, not the master store, asks the phone for the reset; the phone's reset ending
    // well ends the failure state.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto all = phone_->sessions();
        return !all.empty() && all.back().sending && all.back().reset && all.back().ended;
    }));
    EXPECT_FALSE(phone_->sessions().back().error);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return serverInteger("failureCount") == 0; }));
    EXPECT_EQ(log().find("Scheduling a retry sync"), std::string::npos);

    // A restart in the failure state asks for the reset at once (refused here).
    phone_->script([](auto& s) {
        s.failWith = sync::SyncError::SessionTimedOut;
        s.refuseSessions = false;
    });
    auto failed = wristSends(PeerSession::Delta);
    ASSERT_TRUE(failed && failed->error);
    ASSERT_GE(serverInteger("failureCount").value_or(0), 1);
    phone_->script([](auto& s) { s.refuseSessions = true; });
    const std::size_t before = phone_->sessions().size();
    ASSERT_EQ(device_.zidevectl({"kill", std::string(kJob), "9"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(std::string(kJob)) == 0; }));
    ASSERT_TRUE(platform::notify::post("com.tamsor.contactferry.wynlaunchnotification"));
    EXPECT_TRUE(logged("Requesting full sync because: Scheduled retry after failed sync and process restart"));
    auto asked = phone_->endedSession(before + 1);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->sending && asked->reset);
}

}  // namespace
}  // namespace contactferryd::testing
