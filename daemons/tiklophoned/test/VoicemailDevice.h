/*
 * Boots a simulated device for a case, plays the phone inside the test process and drives the
 * client in child processes over text lines. Changes enter through phoneSends(), which loads them
 * into phone_, announces them and waits for the session's end in phone_->state. Their effects are
 * read back through a client's replies and events, the recording files on the host and the job's
 * log. A client's replies and events share one output, so VoicemailApp sorts them by prefix and
 * stores events met while it looks for something else. SetUp() must succeed before app() or
 * phoneSends() can work.
 */
#pragma once
// A booted device with tiklophoned and the paired-device link, the phone's end of the voicemail
// sync (test/VoicemailPhone.h) on the phone's root, and wrist phone apps: the test client, run
// as mobile with the client entitlement unless a case takes it away.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklophoned/test/VoicemailPhone.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/PhoneSyncService.h"

namespace tiklophoned::testing {

inline constexpr std::string_view kJob = "com.tamsor.tiklophoned";
inline constexpr std::string_view kChannel = "com.tamsor.private.ferrit.voicemailsync";
inline constexpr std::string_view kFolder = "/var/mobile/Library/Voicemail";

// One wrist phone app.
class VoicemailApp {
public:
    explicit VoicemailApp(std::unique_ptr<platform::testkit::LineProcess> process) : process_(std::move(process)) {}

    // The reply to a request, as JSON; null on an error or none.
    common::Value ask(const common::Value& request) {
        process_->send("ask " + *common::plist::writeJson(request));
        auto line = next("reply");
        // "reply-error 5" also starts with "reply", so next() returns it; the test for the
        // trailing space turns it into a null value. For a real answer substr(6) drops the six
        // characters of "reply ".
        if (!line || !line->starts_with("reply ")) return common::Value();
        return *common::plist::readJson(line->substr(6));
    }
    // Returns the whole line, so a case can tell a "reply-error <code>" from silence, which gives
    // nullopt.
    std::optional<std::string> askRaw(const common::Value& request) {
        process_->send("ask " + *common::plist::writeJson(request));
        return next("reply");
    }
    void tell(const common::Value& message) { process_->send("tell " + *common::plist::writeJson(message)); }
    std::optional<std::string> post(const std::string& name) {
        process_->send("post " + name);
        return next("post");
    }
    // Waits for the next "vmdbDidChange" message; false when none comes.
    bool awaitDidChange(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        // Events stored while a reply was awaited are searched first. The match alone is removed,
        // and the others keep their order.
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->find("vmdbDidChange") != std::string::npos) {
                events_.erase(it);
                return true;
            }
        }
        auto line = next("event", wait);
        return line && line->find("vmdbDidChange") != std::string::npos;
    }
    // Takes what has already arrived, without waiting. Call it with no reply outstanding, since a
    // line goes into events_ whatever its prefix.
    std::size_t pendingEvents() {
        while (auto line = process_->readLine(std::chrono::milliseconds(0))) events_.push_back(*line);
        return events_.size();
    }

private:
    // The next line starting with `prefix`; event lines met on the way are kept.
    std::optional<std::string> next(const std::string& prefix, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
        if (prefix == "event" && !events_.empty()) {
            std::string line = events_.front();
            events_.erase(events_.begin());
            return line;
        }
        for (;;) {
            // The wait starts anew for each line read, so a run of other lines can make the total
            // longer than `wait`.
            auto line = process_->readLine(wait);
            if (!line) return std::nullopt;
            if (line->starts_with(prefix)) return line;
            // A line that is neither wanted nor an event, such as "error <code>" or "bad-json", is
            // dropped here.
            if (line->starts_with("event")) events_.push_back(*line);
        }
    }
    std::unique_ptr<platform::testkit::LineProcess> process_;
    std::vector<std::string> events_;
};

class VoicemailDevice : public ::testing::Test {
protected:
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklophoned"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        phoneService_ = platform::testkit::startPhoneSyncService(std::string(kChannel), true, phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_);
    }
    void TearDown() override {
        // The log is read before the shutdown below, and only after a failure.
        if (HasFailure()) std::cerr << "tiklophoned:\n" << platform::testkit::readText(device_.jobLog(kJob)) << "\n";
        apps_.clear();
        phoneService_.reset();
        device_.shutdown();
    }

    VoicemailApp& app(bool entitled = true) {
        common::Dictionary entitlements;
        if (entitled) entitlements["com.tamsor.tiklophone.server"] = true;
        auto process = platform::testkit::LineProcess::spawn({TIKLOPHONED_TEST_CLIENT}, entitlements,
                                                            std::pair<uid_t, gid_t>{common::fs::kMobileUid, common::fs::kMobileUid});
        EXPECT_TRUE(process);
        // Held by pointer, so the reference returned here stays valid when a later call makes
        // apps_ grow.
        apps_.push_back(std::make_unique<VoicemailApp>(std::move(process)));
        return *apps_.back();
    }

    static common::Value request(const std::string& type, std::optional<std::int64_t> argument = std::nullopt) {
        common::Value message{common::Dictionary{{"request_type", common::Value(type)}}};
        if (argument) message.set("arg0", common::Value::int64(*argument));
        return message;
    }
    // Everything follows from the number: voicemail(7, 100) has identifier 7, sender "+15550007"
    // and a data path ending in "7.amr".
    static tr::TikloPhoneVoicemailMeta voicemail(std::int64_t number, double date, std::string recording = "amr-bytes") {
        tr::TikloPhoneVoicemailMeta record;
        record.voicemailNumber = number;
        record.identifier = number;
        record.date = date;
        record.sender = "+1555000" + std::to_string(number);
        record.flags = tr::kVoicemailFlagRecordingPresent;
        record.dataPath = "/var/mobile/Library/Voicemail/" + std::to_string(number) + ".amr";
        record.voicemailBody = tr::TikloPhoneVoicemailBody{number, common::Bytes(recording.begin(), recording.end())};
        return record;
    }
    // A record whose identifier differs from its number, as the phone may send them.
    static tr::TikloPhoneVoicemailMeta voicemailWithIdentifier(std::int64_t number, std::int64_t identifier, double date) {
        tr::TikloPhoneVoicemailMeta record = voicemail(number, date);
        record.identifier = identifier;
        return record;
    }
    // The phone sends one session of `changes`; true once it ended as `expectedEnd` says.
    bool phoneSends(std::vector<PhoneChange> changes, std::optional<std::int64_t> expectedEnd = std::nullopt) {
        // Taken before the phone is told to send: with two endings so far, the wait is for a third
        // and endings[2] is the one compared.
        const std::size_t before = phone_->state.snapshot().endings.size();
        // The changes must be in place before the announcement, because startSession() moves them
        // into the session as it starts.
        phone_->setChanges(phoneQueue_, std::move(changes));
        phoneService_->setHasChangesAvailable();
        if (!phone_->state.waitUntil([&](const PhoneState& s) { return s.endings.size() > before; })) return false;
        return phone_->state.snapshot().endings[before] == expectedEnd;
    }
    std::filesystem::path recording(std::int64_t number) const {
        return device_.host(std::string(kFolder) + "/" + std::to_string(number) + ".amr");
    }
    // An error or a reply without "arg0" gives -1, which no real count equals.
    std::int64_t count(VoicemailApp& client) { return client.ask(request("vmdbCount")).int64At("arg0").value_or(-1); }
    std::string log() const { return platform::testkit::readText(device_.jobLog(kJob)); }

    platform::testkit::Device device_{options()};
    std::shared_ptr<VoicemailPhone> phone_ = std::make_shared<VoicemailPhone>();
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::unique_ptr<sync::SyncService> phoneService_;
    std::vector<std::unique_ptr<VoicemailApp>> apps_;
};

}  // namespace tiklophoned::testing
