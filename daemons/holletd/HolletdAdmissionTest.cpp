// Which clients the daemon admits to which commands, and what it does with requests it cannot
// answer.

#include <set>

#include "daemons/holletd/HolletdTestSupport.h"

namespace hollet::testing {
namespace {

// Dictionary keys are std::string, which a string_view does not convert to implicitly.
std::string ent(std::string_view name) { return std::string(name); }

// One client to try: the entitlements it is signed with and the exact set of command numbers it
// should be admitted to. Commands outside the set must be refused.
struct AdmissionCase {
    const char* name;
    common::Dictionary entitlements;
    std::set<std::uint64_t> admitted;
    // Makes GoogleTest print the case's name in failure messages instead of the raw bytes of the
    // struct.
    friend void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }
};

// Builds the complement of a set over the known commands, so a command added later counts as
// admitted unless it is listed as refused.
std::set<std::uint64_t> allBut(std::set<std::uint64_t> refused) {
    std::set<std::uint64_t> out;
    for (std::uint64_t i = 0; i < pc::kCommandCount; ++i)
        if (!refused.count(i)) out.insert(i);
    return out;
}

// The commands a client with no entitlements may send; the case None expects exactly these.
const std::set<std::uint64_t> kOpen = {0, 13, 15, 16, 17, 28};

// Takes its argument by value and merges the open commands into it. For example, {4, 29} becomes
// {0, 4, 13, 15, 16, 17, 28, 29}.
std::set<std::uint64_t> openAnd(std::set<std::uint64_t> more) {
    more.insert(kOpen.begin(), kOpen.end());
    return more;
}

class HolletAdmissionTest : public HolletDeviceTest, public ::testing::WithParamInterface<AdmissionCase> {};

// Every command with only its number: an admitted client gets whatever the command makes of
// that (other than 55), a refused one 55 and a refusal in the log. Command 17 answers 55 itself
// to a client without system groups, so only the log tells its admission.
TEST_P(HolletAdmissionTest, EachCommandIsAdmittedByItsEntitlements) {
    boot();
    const AdmissionCase& c = GetParam();
    const std::string client = probe("client", c.entitlements);
    std::vector<Value> requests;
    // Requests are pushed in command order, so the index in requests and replies is the command
    // number.
    for (std::uint64_t i = 0; i < pc::kCommandCount; ++i) requests.push_back(request(static_cast<pc::Command>(i)));
    // A well-known system container may be named by anyone admitted.
    requests[15].set(std::string(pc::kIdentifierKey), Value("com.tamsor.tavrind"));
    const std::vector<Value> replies = sendAll(client, requests);
    // Stops the test here on a short result, because the loop below indexes replies up to the
    // command count.
    ASSERT_EQ(replies.size(), pc::kCommandCount);
    for (std::uint64_t i = 0; i < pc::kCommandCount; ++i) {
        const std::uint64_t answer = replyError(replies[i]);
        // Holds for admitted and refused commands alike; elsewhere in these tests success is 1,
        // not 0.
        EXPECT_NE(answer, 0u) << "command " << i << ": " << json(replies[i]);
        if (i != 17) {
            // Checks both directions: an admitted command must not answer 55 and a refused one
            // must.
            EXPECT_EQ(answer != 55, c.admitted.count(i) == 1) << "command " << i << " answered " << answer;
        }
    }
    // One refusal is logged per refused command, which also covers command 17. For None the
    // expected number is the command count less 6.
    EXPECT_EQ(logCount("connection attempt from pid"), pc::kCommandCount - c.admitted.size());
}

// Beside each entitlement's own commands, the cases pin down value types: the string "yes" does
// not count as true, and a wipe entitlement given as a string instead of an array grants nothing.
// Allowed leaves out 25 and 31, which Testability opens.
INSTANTIATE_TEST_SUITE_P(
    Entitlements, HolletAdmissionTest,
    ::testing::Values(
        AdmissionCase{"Allowed", {{ent(pc::kEntitlementAllowed), true}}, allBut({25, 31})},
        AdmissionCase{"None", {}, kOpen},
        AdmissionCase{"AllowedNotTrue", {{ent(pc::kEntitlementAllowed), "yes"}}, kOpen},
        AdmissionCase{"Lookup", {{ent(pc::kEntitlementLookup), common::Dictionary{{"appData", common::Array{"com.example.other"}}}}},
                      openAnd({1, 14, 23})},
        AdmissionCase{"WipeList", {{ent(pc::kEntitlementWipeContainer), common::Array{"com.example.plugin"}}}, openAnd({11})},
        AdmissionCase{"WipeAsString", {{ent(pc::kEntitlementWipeContainer), "com.example.plugin"}}, kOpen},
        AdmissionCase{"UserManagedAssets", {{ent(pc::kEntitlementUserManagedAssets), true}}, openAnd({4, 29})},
        AdmissionCase{"DeleteContainerContent", {{ent(pc::kEntitlementDeleteContainerContent), true}}, openAnd({12})},
        AdmissionCase{"Pivrant", {{ent(pc::kEntitlementPivrant), true}}, openAnd({24})},
        AdmissionCase{"Testability", {{ent(pc::kEntitlementTestability), true}}, openAnd({25, 31})},
        AdmissionCase{"StageSharedContent", {{ent(pc::kEntitlementStageSharedContent), true}}, openAnd({26})},
        AdmissionCase{"NetworkExtension", {{ent(pc::kEntitlementNetworkExtension), true}}, openAnd({27})}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts each test with a booted device; the base set-up has to run first because boot works on
// what it prepares.
class HolletRequestShapeTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
    }
};

TEST_F(HolletRequestShapeTest, AnUnknownCommandIsNotAcceptable) {
    const std::string client = allowedProbe();
    EXPECT_EQ(sendForError(client, request(static_cast<pc::Command>(32))), 49u);
    // The largest 64-bit value must be refused too, so the range check has to work on the full
    // unsigned number.
    EXPECT_EQ(sendForError(client, request(static_cast<pc::Command>(~0ull))), 49u);
    // Counts the message for 32 only; the other request logs a different index.
    EXPECT_EQ(logCount("Invalid command index: 32"), 1u);
}

// The probe is given two requests but prints a single line, a ProbeError, because the daemon drops
// the connection over the message it cannot reply to.
TEST_F(HolletRequestShapeTest, AMessageThatWantsNoReplyEndsTheConnection) {
    const std::string client = allowedProbe();
    auto ran = runProbe(client, {"send-one-way", json(request(pc::Command::ContainersForUser)),
                                 json(request(pc::Command::ContainersForUser))});
    // The probe itself exits with 0 even so; the failure shows in its output, not in its status.
    ASSERT_EQ(ran.status, 0) << ran.output;
    auto lines = parseLines(ran.output);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].find("ProbeError")) << ran.output;
    EXPECT_EQ(logCount("Dictionary does not have reply context"), 1u);
    // The daemon itself goes on serving.
    EXPECT_EQ(sendForError(client, request(pc::Command::InvalidateCodeSigningInfo)), 1u);
}

}  // namespace
}  // namespace hollet::testing
