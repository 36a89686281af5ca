// The service object's admission of each operation by the caller's entitlements, through real
// connections: refusals carry the reply's neutral values and error 39000 with its key and
// arguments; the master entitlement admits what it should and nothing more.

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/ProfilePaths.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

// One guarded operation: arguments that pass its own checks, the entitlement and member it
// needs, and its refusal's reply values before the error is put in.
struct Guarded {
    // The string views own no text, so a row may only name text that outlives the static table,
    // such as a constant or a literal.
    std::string_view selector;
    Array arguments;
    std::string_view entitlement;
    std::string_view member;  // empty for a boolean entitlement
    Array neutral;
};

// Tests match replies to rows by position, and one of them reads the reply to kChangePasscode as
// index 6. Put new rows after that one, or change the index with them.
const std::vector<Guarded>& guarded() {
    using namespace profiles;
    // A null value, not a false one. It stands for a missing argument and also for the empty data
    // of a refused reply.
    const Value no;
    // kInstallProfileData has two rows because its second argument picks the member needed: false
    // asks for silent installation, true for custom UI. kCheckCarrierProfile is listed with true,
    // since false needs no entitlement. An empty neutral list means that the reply holds nothing
    // but the error.
    static const std::vector<Guarded> table{
        {kIsProfileInstalled, {Value("com.example.p")}, kConfigurationProfilesEntitlement, kInspection, {Value(false)}},
        {kInstallProfileData, {no, Value(false), Value(Dictionary{})}, kConfigurationProfilesEntitlement, kSilentNonUIInstallation, {no}},
        {kInstallProfileData, {no, Value(true), Value(Dictionary{})}, kConfigurationProfilesEntitlement, kCustomUIInstallation, {no}},
        {kPopProfileData, {}, kConfigurationProfilesEntitlement, kPopInstallationQueue, {no}},
        {kRemoveProfile, {Value("com.example.p"), Value::int64(1)}, kConfigurationProfilesEntitlement, kRemoval, {}},
        {kApplyRestrictionDictionary, {Value(Dictionary{}), no, Value("t"), Value("u"), no, no}, kSetEntitlement, kClientRestrictions,
         {Value(false), Value(false)}},
        {kChangePasscode, {Value("1"), Value("2")}, kSetEntitlement, kPasscode, {Value(false)}},
        {kSetPredictiveKeyboardAllowed, {Value(false)}, kSetEntitlement, kUserSettings, {}},
        {kAddBookmark, {Value(Dictionary{})}, kSetEntitlement, kUserSettings, {}},
        {kManagedWiFiNetworkNames, {}, kGetEntitlement, kWiFiNetworks, {no}},
        {kMigrateWithContext, {Value::int64(1), Value(false)}, kMigrationEntitlement, "", {}},
        {kNotifyStartComplianceTimer, {no}, kUserComplianceEntitlement, "", {}},
        {kShowFeaturePrompt, {no, no, Value(Dictionary{}), Value("p")}, kSetEntitlement, kUserSettings, {Value::int64(0)}},
        {kSetUserBookmarks, {Value(Array{})}, kSetEntitlement, kCorsal, {}},
        {kCheckCarrierProfile, {Value(true)}, kConfigurationProfilesEntitlement, kCarrierInstallation, {}},
    };
    return table;
}

// The neutral values are taken by copy and the error is inserted at the place its selector gives
// it. For kIsProfileInstalled that is index 0, so {false} becomes {error, false}. The index may
// not exceed the number of neutral values, so a selector with an empty list must have its error at
// 0.
Value withError(Array values, std::string_view selector, const common::Error& error) {
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(*profiles::replyErrorIndex(selector)), error.toValue());
    return Value(std::move(values));
}

// An empty member means a boolean entitlement, whose error has one argument, the entitlement's
// name. Otherwise a different key is used and the member follows as the second argument. Comparing
// with this error thus also checks which entitlement and member the service asked for.
common::Error lacks(std::string_view entitlement, std::string_view member) {
    if (member.empty())
        return profiles::errorWithDomain(profiles::kXPCErrorDomain, 39000, "XPC_ERROR_LACKS_ENTITLEMENT_CODE", {Value(std::string(entitlement))});
    return profiles::errorWithDomain(profiles::kXPCErrorDomain, 39000, "XPC_ERROR_LACKS_ARRAY_ENTITLEMENT_WITH_STRING",
                                     {Value(std::string(entitlement)), Value(std::string(member))});
}

// The calls keep the order of the rows, so reply i belongs to row i. Each caller checks that the
// counts are equal before it relies on this.
std::vector<Call> callsOf(const std::vector<Guarded>& operations) {
    std::vector<Call> calls;
    for (const Guarded& g : operations) calls.push_back({g.selector, g.arguments});
    return calls;
}

// Only error 39000 of this domain counts as a refusal. An admitted operation may still fail for
// another reason, such as null profile data, and the tests built on this must not take that for a
// refusal.
bool refusedFor39000(std::string_view selector, const Value& reply) {
    auto error = TavrindDeviceTest::errorOf(selector, reply);
    return error && error->is(profiles::kXPCErrorDomain, 39000);
}

class TavrindAdmissionTest : public TavrindDeviceTest {};

TEST_F(TavrindAdmissionTest, WithoutEntitlementsEveryGuardedOperationGetsNeutralValuesAndTheExactError) {
    boot();
    const auto replies = run(probe("tavrin-none"), callsOf(guarded()));
    ASSERT_EQ(replies.size(), guarded().size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Guarded& g = guarded()[i];
        // The whole reply is compared, so a wrong neutral value, an extra element or an error with
        // other arguments fails here as well as a missing refusal.
        EXPECT_EQ(replies[i], withError(g.neutral, g.selector, lacks(g.entitlement, g.member))) << g.selector << ": " << json(replies[i]);
    }
    // Index 6 is the row of kChangePasscode. The comparison above covers the error's key and
    // arguments; here the entitlement's name must also have found its way into the readable text.
    auto error = errorOf(profiles::kChangePasscode, replies[6]);
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("com.tamsor.tavrin.tavrind.set"), std::string::npos) << error->localizedDescription();
}

TEST_F(TavrindAdmissionTest, EachEntitlementShapeAdmitsExactlyWhatItShould) {
    boot();
    const std::vector<Guarded>& ops = guarded();
    // admits is asked about each row of the table, so a shape states what it must open and at the
    // same time what it must leave closed.
    struct Shape {
        std::string name;
        Dictionary entitlements;
        std::function<bool(const Guarded&)> admits;
    };
    // The set members that the table's rows need must all be here, since this shape's predicate
    // expects each row of the set entitlement to be admitted. A row with a new member needs its
    // name added.
    Array everySet{Value("ClientRestrictions"), Value("Passcode"), Value("UserSettings"), Value("Certificates"), Value("Corsal")};
    // One number among the strings voids the whole array, not just that element: UserSettings is
    // still in it, yet no row may be admitted.
    Array withNumber = everySet;
    withNumber.push_back(Value::int64(7));
    // The master entitlement counts as held for true and for the number 1, but not for false,
    // though the key is there. The set entitlement must be an array: the bare string
    // "UserSettings" admits nothing. The migration and set shapes must also not open rows of any
    // other entitlement.
    const std::vector<Shape> shapes{
        {"master", {{std::string(profiles::kMasterEntitlement), Value(true)}}, [](const Guarded&) { return true; }},
        {"master as the number 1", {{std::string(profiles::kMasterEntitlement), Value::int64(1)}}, [](const Guarded&) { return true; }},
        {"master false", {{std::string(profiles::kMasterEntitlement), Value(false)}}, [](const Guarded&) { return false; }},
        {"every set member", {{std::string(profiles::kSetEntitlement), Value(everySet)}},
         [](const Guarded& g) { return g.entitlement == profiles::kSetEntitlement; }},
        {"a set array with one non-string member", {{std::string(profiles::kSetEntitlement), Value(withNumber)}},
         [](const Guarded&) { return false; }},
        {"the set entitlement as a string", {{std::string(profiles::kSetEntitlement), Value("UserSettings")}},
         [](const Guarded&) { return false; }},
        {"migration", {{std::string(profiles::kMigrationEntitlement), Value(true)}},
         [](const Guarded& g) { return g.entitlement == profiles::kMigrationEntitlement; }},
    };
    int n = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // The counter gives each shape a client name of its own, starting with tavrin-shape-1, so
        // no two sets of entitlements share a client.
        const auto replies = run(probe("tavrin-shape-" + std::to_string(++n), shape.entitlements), callsOf(ops));
        ASSERT_EQ(replies.size(), ops.size());
        for (std::size_t i = 0; i < ops.size(); ++i)
            EXPECT_EQ(!refusedFor39000(ops[i].selector, replies[i]), shape.admits(ops[i])) << ops[i].selector << ": " << json(replies[i]);
    }
}

TEST_F(TavrindAdmissionTest, TheMasterEntitlementDoesNotOpenSensitiveURLsOrStandInForTheNoFallbackChecks) {
    boot();
    // Opening a sensitive URL takes two entitlements together. Each client with just one of them
    // is refused, and the error names the one it lacks: the URL entitlement for master, the master
    // entitlement for tavrin-url. The master entitlement, which opens the whole table above, is
    // thus not enough here.
    const std::string master = probe("tavrin-master", {{std::string(profiles::kMasterEntitlement), Value(true)}});
    const std::string both = probe("tavrin-both", {{std::string(profiles::kMasterEntitlement), Value(true)},
                                                   {std::string(profiles::kOpenSensitiveURLEntitlement), Value(true)}});
    const std::string urlOnly = probe("tavrin-url", {{std::string(profiles::kOpenSensitiveURLEntitlement), Value(true)}});
    const Call open{profiles::kOpenSensitiveURL, {Value("prefs:root=General"), Value(false)}};
    EXPECT_EQ(reply(master, open), withError({}, profiles::kOpenSensitiveURL, lacks(profiles::kOpenSensitiveURLEntitlement, "")));
    EXPECT_EQ(reply(urlOnly, open), withError({}, profiles::kOpenSensitiveURL, lacks(profiles::kMasterEntitlement, "")));
    EXPECT_FALSE(refusedFor39000(profiles::kOpenSensitiveURL, reply(both, open)));
}

// A client's filter flag is absent, 0, 1 or 2; only the number 2 asks for a carrier profile. Any
// other number is refused, whatever the caller holds, since its bits would reach the manifest.
TEST_F(TavrindAdmissionTest, TheFilterFlagIsOrdinaryOrCarrierAndOnlyTheNumberTwoNeedsCarrierInstallation) {
    boot();
    // Both clients may install silently, which the false in the second argument of each call below
    // requires. They differ in CarrierInstallation alone, so any difference between their replies
    // comes from that member.
    const std::string silent = probe("tavrin-silent", {{std::string(profiles::kConfigurationProfilesEntitlement),
                                                        Value(Array{Value("SilentNonUIInstallation")})}});
    const std::string carrier = probe("tavrin-carrier", {{std::string(profiles::kConfigurationProfilesEntitlement),
                                                          Value(Array{Value("SilentNonUIInstallation"), Value("CarrierInstallation")})}});
    const std::string flag(profiles::kInstallProfileOptionFilterFlag);
    const common::Error needsCarrier = lacks(profiles::kConfigurationProfilesEntitlement, "CarrierInstallation");
    const common::Error badFlag = profiles::installationError(4000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION");
    // An empty refusal means that the call must get past the entitlement check, not that the
    // installation succeeds.
    struct Case {
        Value flagValue;
        std::optional<common::Error> silentRefusal, carrierRefusal;
    };
    // The string "2" is not the number 2, so it asks for no carrier profile and passes for both
    // clients. 3 contains the bit of 2 but is still malformed, as are -1 and 2.5. The client
    // without CarrierInstallation must get that same malformed error for them, not the one about
    // its entitlement.
    const Case cases[] = {
        {Value::int64(2), needsCarrier, std::nullopt}, {Value("2"), std::nullopt, std::nullopt},
        {Value::int64(1), std::nullopt, std::nullopt}, {Value::int64(0), std::nullopt, std::nullopt},
        {Value::int64(3), badFlag, badFlag},           {Value::int64(-1), badFlag, badFlag},
        {Value(2.5), badFlag, badFlag},
    };
    for (const Case& c : cases) {
        for (const auto& [client, refusal] : {std::pair{silent, c.silentRefusal}, std::pair{carrier, c.carrierRefusal}}) {
            // The profile data is null, so an admitted call may come back with some other error.
            // Where a refusal is expected the reply must match exactly; elsewhere just error 39000
            // is ruled out.
            const Value got = reply(client, {profiles::kInstallProfileData, {Value(), Value(false), Value(Dictionary{{flag, c.flagValue}})}});
            if (refusal) EXPECT_EQ(got, withError({Value()}, profiles::kInstallProfileData, *refusal)) << client << " " << json(c.flagValue);
            else EXPECT_FALSE(refusedFor39000(profiles::kInstallProfileData, got)) << client << " " << json(c.flagValue) << ": " << json(got);
        }
    }
}

// Only a forced carrier check reinstalls, so an unforced one stays open to every caller.
TEST_F(TavrindAdmissionTest, AnUnforcedCarrierCheckNeedsNoEntitlement) {
    boot();
    // The table's row for the same selector passes true and needs CarrierInstallation, so the
    // argument alone makes the difference.
    const Value got = reply(probe("tavrin-none"), {profiles::kCheckCarrierProfile, {Value(false)}});
    EXPECT_FALSE(refusedFor39000(profiles::kCheckCarrierProfile, got)) << json(got);
}

TEST_F(TavrindAdmissionTest, AFeatureSettingEntitlementAdmitsOnlyTheSettingsItNames) {
    boot();
    // The entitlement's name is the prefix followed by the setting's name, so each setting has an
    // entitlement of its own.
    const std::string camera = probe("tavrin-camera", {{std::string(profiles::kFeatureSettingEntitlementPrefix) + "allowCamera", Value(true)}});
    const auto call = [](Value settings) {
        return Call{profiles::kSetParametersForSettingsByType, {std::move(settings), Value(), Value(true), Value(false), Value(), Value()}};
    };
    // Settings can be named in two ways: as the keys of a dictionary, as here, or as the strings
    // of an array, as in the next two values.
    const Value onlyCamera(Dictionary{{"restrictedBool", Value(Dictionary{{"allowCamera", Value(Dictionary{{"value", false}})}})}});
    const Value cameraAndMore(Dictionary{{"restrictedBool", Value(Array{Value("allowCamera"), Value("allowSafari")})}});
    const Value nonString(Dictionary{{"restrictedBool", Value(Array{Value("allowCamera"), Value::int64(1)})}});
    const auto replies = run(camera, {call(onlyCamera), call(cameraAndMore), call(nonString), call(Value(Dictionary{}))});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_FALSE(refusedFor39000(profiles::kSetParametersForSettingsByType, replies[0])) << json(replies[0]);
    // One covered setting doesn't carry the others: the error names allowSafari, the first setting
    // the client has no entitlement for, and not allowCamera.
    EXPECT_EQ(replies[1], withError({}, profiles::kSetParametersForSettingsByType,
                                    lacks(std::string(profiles::kFeatureSettingEntitlementPrefix) + "allowSafari", "")));
    // When a name is not a string, or no setting is named at all, the feature entitlements can't
    // decide and the general UserSettings member is required. An empty dictionary must not pass
    // merely because it has no setting left uncovered.
    const Value userSettings = withError({}, profiles::kSetParametersForSettingsByType, lacks(profiles::kSetEntitlement, profiles::kUserSettings));
    EXPECT_EQ(replies[2], userSettings);
    EXPECT_EQ(replies[3], userSettings);
}

TEST_F(TavrindAdmissionTest, ProfileListReadersSeeTheManifestAndAMissingIdentifierIsNotInstalled) {
    boot();
    // Installed with their stubs: the first call starts the daemon, whose start-up drops manifest
    // entries without one, maybe before the reads.
    writeInstalledProfiles({emptyProfile("com.example.a"), emptyProfile("com.example.hidden")}, {"com.example.hidden"});
    // The client holds the list-reading entitlement and not the Inspection member the table gives
    // for this operation, so either one admits the query.
    const std::string reader = probe("tavrin-reader", {{std::string(profiles::kProfileListReadEntitlement), Value(true)}});
    const auto replies = run(reader, {{profiles::kIsProfileInstalled, {Value("com.example.a")}},
                                      {profiles::kIsProfileInstalled, {Value("com.example.hidden")}},
                                      {profiles::kIsProfileInstalled, {Value("com.example.b")}},
                                      {profiles::kIsProfileInstalled, {Value()}}});
    // The first element is the error's place, null on success, and the second is the answer. A
    // hidden profile still counts as installed. A null identifier gets a plain false like an
    // unknown one, not an error.
    const Value yes(Array{Value(), Value(true)}), no(Array{Value(), Value(false)});
    EXPECT_EQ(replies, (std::vector<Value>{yes, yes, no, no}));
}

TEST_F(TavrindAdmissionTest, SharingQueriesForTheCallersOwnBundleNeedNoEntitlementAndPromptCancelsNeedAnIdentifier) {
    boot();
    // The client has no entitlements, just a bundle identifier, so whatever it is allowed below
    // rests on who it is.
    const std::string app = probe("tavrin-app", {}, std::string("com.example.mail"));
    // The first two calls differ only in the bundle they ask about: the client's own passes,
    // another one needs the sharing entitlement. The third names no bundle and must pass as well.
    const auto replies = run(app, {{profiles::kMayShareToMessages, {Value("com.example.mail"), Value(false)}},
                                   {profiles::kMayShareToMessages, {Value("com.example.other"), Value(false)}},
                                   {profiles::kMayShareToFlinga, {Value(), Value(false)}},
                                   {profiles::kCancelFeaturePrompt, {Value()}}});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_FALSE(refusedFor39000(profiles::kMayShareToMessages, replies[0])) << json(replies[0]);
    EXPECT_EQ(replies[1], withError({Value(false)}, profiles::kMayShareToMessages, lacks(profiles::kSharingCheckMessagesEntitlement, "")));
    EXPECT_FALSE(refusedFor39000(profiles::kMayShareToFlinga, replies[2])) << json(replies[2]);
    // The error comes from the prompt's own domain and not from the entitlement check, which shows
    // that this client may cancel prompts and that only the null identifier is at fault.
    EXPECT_EQ(replies[3], withError({}, profiles::kCancelFeaturePrompt,
                                    profiles::errorWithDomain(profiles::kFeaturePromptErrorDomain, 50002, "FEATURE_PROMPT_INVALID_IDENTIFIER")));
}

}  // namespace
}  // namespace tavrind::testing
