// The diff pass against a shadow: changed and new contacts first, then deleted ones, the
// shadow brought up to date so that a second pass selects nothing, and the stop flag.

#include "daemons/contactferryd/sync/DiffPass.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/sync/ContactsSync.h"
#include "daemons/contactferryd/toolkit/LogFacility.h"

namespace contactferryd {
namespace {

class Sink final : public ABSDiffSink {
public:
    void addObject(std::shared_ptr<ABSDiffableObject> object) override {
        selected.emplace_back(object->objectIdentifier(), object->changeKind());
    }
    void flush() override { ++flushes; }
    bool exitNow() const override { return stop; }
    void setExitNow() override { stop = true; }

    std::vector<std::pair<std::string, ChangeKind>> selected;
    int flushes = 0;
    bool stop = false;
};

class DiffPassTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(common::fs::hostPath("/var/mobile/pairing")); }
    void addContacts(std::initializer_list<const char*> ids) {
        interface_.mutateSync([&](contacts::ContactStore&, contacts::SaveRequest& r) {
            for (const char* id : ids) {
                contacts::Contact c;
                c.identifier = id;
                c.familyName = id;
                r.addContact(c);
            }
            return false;
        });
    }
    std::uint64_t dateOf(const std::string& id) {
        std::uint64_t date = 0;
        interface_.accessSync([&](contacts::ContactStore& s) { date = static_cast<std::uint64_t>(*(*s.unifiedContact(id))->modificationDate); });
        return date;
    }
    Sink pass() {
        Sink sink;
        runContactsDiffPass(shadow_, interface_, sink);
        return sink;
    }

    common::testing::TempDeviceRoot root_;
    ABSContactsInterface& interface_ = ABSContactsInterface::sharedInstance();
    ABSContactsShadow shadow_{[] { return std::optional<std::string>("/var/mobile/pairing/ABSABShadow.db"); }};
};

TEST_F(DiffPassTest, ChangedAndNewContactsComeFirstThenDeletedOnesAndASecondPassSelectsNothing) {
    addContacts({"A", "B", "C"});
    // A is as synced, B was synced a second earlier, C never; G is gone from the store.
    shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey("A"), dateOf("A")));
    shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey("B"), dateOf("B") - 1));
    shadow_.addObject(ABSContactsDiffObject(ABSContactsPortableKey("G"), 5));
    // The guids are logged as public text, so only their obfuscated form may reach the log.
    generalLog();
    const bool wasObfuscating = toolkit::isObfuscating();
    toolkit::setObfuscate(true);
    common::log::Capture capture;
    Sink first = pass();
    toolkit::setObfuscate(wasObfuscating);
    EXPECT_EQ(first.selected, (std::vector<std::pair<std::string, ChangeKind>>{{"B", ChangeKind::Modify}, {"C", ChangeKind::Add}, {"G", ChangeKind::Delete}}));
    EXPECT_EQ(first.flushes, 1);
    for (const auto& [line, guid] : {std::pair{"Selecting mutant: ", "B"}, {"Selecting newbie: ", "C"}, {"Selecting ghost: ", "G"}}) {
        EXPECT_TRUE(capture.contains(line + toolkit::NDTObfuscate(guid))) << line;
        EXPECT_FALSE(capture.contains(std::string(line) + guid)) << line;
    }
    EXPECT_TRUE(pass().selected.empty());
}

TEST_F(DiffPassTest, AStopFlagSetBeforehandSelectsNothing) {
    addContacts({"A"});
    common::log::Capture capture;
    Sink sink;
    sink.stop = true;
    runContactsDiffPass(shadow_, interface_, sink);
    EXPECT_TRUE(sink.selected.empty());
    EXPECT_TRUE(capture.contains("forEach aborting early."));
}

}  // namespace
}  // namespace contactferryd
