// Passcode changes through the service: the old passcode checked, the key bag's secret changed,
// the private record's characteristics and salted history, and the passcode-requirement record
// a client's truth leaves until the passcode meets it.

#include <cmath>
#include <filesystem>

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/keybag/EscrowBag.h"
#include "platform/keybag/KeyBag.h"
#include "platform/profiles/PasscodeCharacteristics.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/StorePaths.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;


class TavrindPasscodeTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        boot();
        client_ = probe("tavrin-passcode", {{std::string(profiles::kSetEntitlement), Value(Array{Value("Passcode"), Value("ClientRestrictions")})}},
                        "com.example.passcode");
        startDaemon(client_);
    }
    Value change(const std::string& to, const std::string& from) {
        return reply(client_, {profiles::kChangePasscode, {Value(to), Value(from)}});
    }
    static std::optional<std::int64_t> codeOf(const Value& reply) {
        auto error = errorOf(profiles::kChangePasscode, reply);
        return error ? std::optional(error->code()) : std::nullopt;
    }
    // The daemon's private passcode record, read as the daemon stores it.
    static std::optional<Dictionary> record() {
        auto keychain = platform::security::Keychain::open();
        if (!keychain) return std::nullopt;
        platform::security::KeychainQuery query;
        query.service = std::string(profiles::kPasscodeKeychainService);
        query.account = std::string(profiles::kPrivatePasscodeKeychainAccount);
        auto item = (*keychain)->copyFirst(query);
        if (!item) return std::nullopt;
        auto value = common::plist::read(item->data);
        return value && value->dictionary() ? std::optional(*value->dictionary()) : std::nullopt;
    }
    static const Array& history(const Dictionary& record) { return *record.at(std::string(kPrivatePasscodeHistoryKey)).array(); }

    std::string client_;
};

TEST_F(TavrindPasscodeTest, AChangeNeedsTheOldPasscodeAndKeepsASaltedHashOfTheNewOne) {
    ASSERT_THAT(device_->simulator().setPasscode("1234"), platform::testkit::Succeeded());
    const Value wrong = change("123456", "0000");
    EXPECT_EQ(codeOf(wrong), profiles::kPasscodeErrorWrongPasscode) << json(wrong);
    // The device's own refusal stays under it.
    auto refusal = errorOf(profiles::kChangePasscode, wrong);
    ASSERT_TRUE(refusal && refusal->underlying()) << json(wrong);
    EXPECT_EQ(refusal->underlying()->domain(), platform::device::protocol::kErrorDomain);
    EXPECT_EQ(refusal->underlying()->code(), static_cast<std::int64_t>(platform::device::protocol::DeviceError::WrongPasscode));
    EXPECT_EQ(wrong.array()->front(), Value(false));
    EXPECT_THAT(device_->simulator().unlock("1234"), platform::testkit::Succeeded()) << "the key bag kept its secret";

    ASSERT_EQ(change("123456", "1234"), Value(Array{Value(true), Value()})) << daemonLog();
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    EXPECT_FALSE(device_->simulator().unlock("1234"));
    ASSERT_THAT(device_->simulator().unlock("123456"), platform::testkit::Succeeded());

    const auto stored = record();
    ASSERT_TRUE(stored);
    ASSERT_EQ(history(*stored).size(), 1u);
    const Value& entry = history(*stored).front();
    EXPECT_EQ(entry.find(kPrivatePasscodeHistoryHashMethodKey)->asInt64(), 3);
    const auto iterations = entry.find(kPrivatePasscodeHistoryIterationsKey)->asInt64().value_or(0);
    EXPECT_GE(iterations, 10000);
    const common::Bytes& salt = *entry.find(kPrivatePasscodeHistorySaltKey)->data();
    const common::Bytes passcode{'1', '2', '3', '4', '5', '6'};
    EXPECT_EQ(*entry.find(kPrivatePasscodeHistoryHashKey)->data(),
              profiles::hashForPasscode(passcode, salt, static_cast<std::uint32_t>(iterations)));
    const Value* characteristics = stored->at(std::string(kPrivatePasscodeCharacteristicsKey)).find(profiles::kPasscodeCharacteristicLengthKey);
    ASSERT_TRUE(characteristics);
    EXPECT_EQ(characteristics->asInt64(), 6);
    // The lock screen's record travels with the key bag's secret: six simple digits.
    auto opaque = platform::keybag::systemSecretOpaqueData();
    ASSERT_TRUE(opaque);
    const auto publicRecord = common::plist::read(*opaque);
    ASSERT_TRUE(publicRecord);
    EXPECT_EQ(publicRecord->find(kPublicPasscodeKeyboardTypeKey)->asInt64(), 0);
    EXPECT_EQ(publicRecord->find(kPublicPasscodeSimpleTypeKey)->asInt64(), 1);

    // Clearing it keeps the history and drops the characteristics and the public record.
    ASSERT_EQ(change("", "123456"), Value(Array{Value(true), Value()}));
    const auto cleared = record();
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(cleared->count(std::string(kPrivatePasscodeCharacteristicsKey)));
    EXPECT_EQ(history(*cleared).size(), 1u);
    EXPECT_FALSE(platform::keybag::systemSecretOpaqueData());

    // Without a passcode only the empty one is the old passcode: anything else is a wrong one.
    const Value none = change("2468", "123456");
    EXPECT_EQ(codeOf(none), profiles::kPasscodeErrorWrongPasscode) << json(none);
    EXPECT_FALSE(platform::keybag::systemSecretOpaqueData());
    EXPECT_EQ(history(*record()).size(), 1u);
}

TEST_F(TavrindPasscodeTest, TheHistoryKeepsTheNewestHundredAndItsIterationCountNeverFalls) {
    Array seeded;
    for (int i = 0; i < 100; ++i) seeded.push_back(Value(Dictionary{{std::string(kPrivatePasscodeHistoryHashKey), Value(common::Bytes(20, i))}}));
    constexpr std::int64_t kStoredMaximum = 1000000;
    const Dictionary old{{std::string(kPrivatePasscodeHistoryKey), seeded},
                         {std::string(kPrivatePasscodeHistoryMaxIterationsKey), Value::int64(kStoredMaximum)}};
    ASSERT_TRUE(TGPasscodeManagerWriter::sharedManager().setPrivatePasscodeDict(old));

    ASSERT_EQ(change("24680", ""), Value(Array{Value(true), Value()})) << daemonLog();
    const auto stored = record();
    ASSERT_TRUE(stored);
    const Array& kept = history(*stored);
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_GE(kept.front().find(kPrivatePasscodeHistoryIterationsKey)->asInt64().value_or(0), kStoredMaximum);
    EXPECT_EQ(kept[1], seeded[0]);
    EXPECT_EQ(kept[99], seeded[98]) << "the oldest entry is dropped";
}

// A history the daemon wrote, with the two entries an older build's history became: a new
// passcode may be none of the newest entries the policy counts, whatever their hash method.
TEST_F(TavrindPasscodeTest, ANewPasscodeMayNotBeOneOfTheNewestInTheHistory) {
    ASSERT_EQ(change("135790", ""), Value(Array{Value(true), Value()})) << daemonLog();
    ASSERT_EQ(change("1234", "135790"), Value(Array{Value(true), Value()})) << daemonLog();
    auto stored = record();
    ASSERT_TRUE(stored);
    Array entries = history(*stored);
    ASSERT_EQ(entries.size(), 2u);
    const auto legacy = [](const char* passcode, std::int64_t method) {
        const std::string_view text(passcode);
        common::Bytes hash = platform::security::digest(platform::security::DigestAlgorithm::Sha1, common::Bytes(text.begin(), text.end()));
        if (method == 0) hash = {hash[3], hash[2], hash[1], hash[0]};
        return Value(Dictionary{{std::string(kPrivatePasscodeHistoryHashKey), Value(hash)},
                                {std::string(kPrivatePasscodeHistoryHashMethodKey), Value::int64(method)},
                                {std::string(kPrivatePasscodeHistorySaltKey), Value(common::Bytes{})}});
    };
    entries.push_back(legacy("246800", 1));
    entries.push_back(legacy("975310", 0));
    (*stored)[std::string(kPrivatePasscodeHistoryKey)] = Value(entries);
    ASSERT_TRUE(TGPasscodeManagerWriter::sharedManager().setPrivatePasscodeDict(*stored));

    const auto policy = [](std::int64_t historyCount) {
        return Dictionary{{std::string(profiles::kRestrictedValueKey),
                           Value(Dictionary{{std::string(profiles::kFeaturePasscodeMinimumLength), Value(Dictionary{{"value", Value::int64(6)}})},
                                            {std::string(profiles::kFeaturePasscodeHistoryCount), Value(Dictionary{{"value", Value::int64(historyCount)}})}})}};
    };
    struct Case {
        const char* passcode;
        std::int64_t historyCount;
        bool checked;
        const char* refusal;  // the key, or none
    };
    const char* const kUsed = "PASSCODE_ERROR_RECENTLY_USED_P_COUNT";
    for (const Case& c : {Case{"135790", 4, true, kUsed}, Case{"246800", 4, true, kUsed}, Case{"975310", 4, true, kUsed},
                          Case{"864200", 4, true, nullptr}, Case{"135790", 2, true, kUsed}, Case{"246800", 2, true, nullptr},
                          Case{"135790", 1, true, nullptr}, Case{"135790", 0, true, nullptr}, Case{"135790", 4, false, nullptr},
                          Case{"1234", 4, true, "PASSCODE_ERROR_TOO_SHORT_P_LENGTH"}}) {
        const auto error = TGPasscodeManagerWriter::passcodeComplianceError(c.passcode, policy(c.historyCount),
                                                                            c.checked ? TGPasscodeManagerWriter::sharedManager().passcodeHistory() : Array{});
        const Value details = error ? Value(error->details()) : Value();
        const std::string* key = details.stringAt(profiles::kErrorLocalizationKey);
        EXPECT_EQ(key ? *key : "", c.refusal ? c.refusal : "") << c.passcode << " against " << c.historyCount;
    }

    // Through an installation: each passcode of the history is refused, the typed one asked again
    // for, until one the history does not hold.
    Dictionary restrictions = payloadDictionary(profiles::kRestrictionsPayloadType, "R-HISTORY", policy(4));
    const auto bytes = common::plist::write(Value(profileDictionary("com.example.history", {Value(restrictions)})), common::plist::Format::Xml);
    ASSERT_TRUE(bytes);
    const std::string ui = probe("tavrin-ui", {{std::string(profiles::kConfigurationProfilesEntitlement), Value(Array{Value("CustomUIInstallation")})}},
                                 std::string("com.example.ui"));
    const auto typed = [](const char* passcode, bool preflight) {
        const Array answers{Value(Dictionary{{std::string(profiles::kIDResponseKey), passcode}})};
        return Value(Array{preflight ? Value(answers) : Value(Array{Value(answers)}), Value(preflight), Value(0), Value()});
    };
    const Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), Value(Array{Value(Array{Value(true), Value()})})},
                            {std::string(profiles::kDidRequestCurrentPasscode), Value(Array{Value(Array{Value(true), Value("1234")})})},
                            {std::string(profiles::kDidRequestUserInput), Value(Array{typed("246800", true)})},
                            {std::string(profiles::kDidFinishPreflight),
                             Value(Array{typed("135790", false), typed("246800", false), typed("975310", false), typed("864200", false)})}};
    const auto lines = runLines(ui, {{profiles::kInstallProfileData, {dataArgument(*bytes), Value(true), Value(Dictionary{})}}}, Value(script));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(*lines.back().find("Reply"), Value(Array{Value("com.example.history"), Value()})) << json(lines.back());
    std::size_t prompts = 0;
    std::optional<common::Error> preflight;
    for (const Value& line : lines) {
        const Value* call = line.find("UICall");
        if (call && *call == Value(std::string(profiles::kDidRequestUserInput))) ++prompts;
        if (call && *call == Value(std::string(profiles::kDidFinishPreflight)) && !preflight)
            preflight = profiles::decodeOptionalError((*line.find("Arguments")->array())[0]);
    }
    EXPECT_EQ(prompts, 4u);
    // The passcode typed while the prompt showed was sent back for a retry, naming the history.
    ASSERT_TRUE(preflight);
    EXPECT_EQ(profiles::errorTypeOf(*preflight), profiles::ErrorType::NeedsRetry);
    EXPECT_EQ(*Value(preflight->details()).stringAt(profiles::kErrorLocalizationKey), kUsed);
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    EXPECT_THAT(device_->simulator().unlock("864200"), platform::testkit::Succeeded());
}

TEST_F(TavrindPasscodeTest, AClientsLengthRequirementLeavesAnOptionalNagNamingItUntilThePasscodeMeetsIt) {
    ASSERT_EQ(change("1234", ""), Value(Array{Value(true), Value()}));
    const Value sixDigits(Dictionary{{std::string(profiles::kRestrictedValueKey),
                                      Dictionary{{std::string(profiles::kFeaturePasscodeMinimumLength), Dictionary{{"value", Value::int64(6)}}}}}});
    ASSERT_TRUE(reply(client_, clientTruth(sixDigits, "UUID-LENGTH")).isArray());
    const auto nagFile = device_->host(profiles::kNagUIMetaFilePath);
    auto nag = common::plist::readFile(nagFile);
    ASSERT_TRUE(nag) << daemonLog();
    EXPECT_EQ(nag->boolAt(profiles::kNagMetaMandatoryKey), false);
    const std::string* message = nag->stringAt(profiles::kNagMetaMessageKey);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("“A client”"), std::string::npos) << *message;
    auto truths = common::plist::readFile(device_->host(profiles::kSystemClientRestrictionsFilePath));
    ASSERT_TRUE(truths);
    EXPECT_EQ(truths->find("UUID-LENGTH")->boolAt(profiles::kClientRestrictionsCompliant), false);

    ASSERT_EQ(change("123456", "1234"), Value(Array{Value(true), Value()}));
    EXPECT_FALSE(std::filesystem::exists(nagFile));
    truths = common::plist::readFile(device_->host(profiles::kSystemClientRestrictionsFilePath));
    EXPECT_EQ(truths->find("UUID-LENGTH")->boolAt(profiles::kClientRestrictionsCompliant), true);
}

// While the device is locked the passcode-requirement record cannot be recomputed: a truth set
// meanwhile leaves the outstanding-computation marker, and the next recompute that runs removes it.
TEST_F(TavrindPasscodeTest, ATruthSetWhileTheDeviceIsLockedLeavesTheNagMarkerUntilARecomputeRuns) {
    // Booted without a passcode, the daemon queued an unlocked recompute at its start; one still
    // running once the device locks would succeed after the truth and take the marker away. A
    // queued request waits behind it.
    ASSERT_EQ(reply(client_, {profiles::kWaitForMigration, {Value(true)}}), Value(Array{Value()}));
    ASSERT_THAT(device_->simulator().setPasscode("1234"), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    const auto marker = device_->host(profiles::kOutstandingNagComputationFilePath);
    ASSERT_TRUE(reply(client_, clientTruth(boolRestrictions(profiles::kFeatureCameraAllowed, false), "UUID-LOCKED")).isArray());
    EXPECT_TRUE(std::filesystem::exists(marker)) << daemonLog();

    ASSERT_THAT(device_->simulator().unlock("1234"), platform::testkit::Succeeded());
    ASSERT_TRUE(reply(client_, clientTruth(Value(Dictionary{}), "UUID-LOCKED")).isArray());
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TavrindPasscodeTest, ARestrictionAgainstPasscodeChangesRefusesThemAndTheKeyBagKeepsItsSecret) {
    ASSERT_TRUE(reply(client_, clientTruth(boolRestrictions(profiles::kFeaturePasscodeModificationAllowed, false), "UUID-NOCHANGE")).isArray());
    const Value refused = change("1234", "");
    EXPECT_EQ(codeOf(refused), profiles::kPasscodeErrorCannotSet) << json(refused);
    EXPECT_FALSE(device_->simulator().lockState()->passcodeSet);
}

TEST_F(TavrindPasscodeTest, ComplianceRequestsNeedTheirRightAndMarkOnlyAnExistingNagRecord) {
    const std::string ui = probe("tavrin-compliance", {{std::string(profiles::kUserComplianceEntitlement), Value(true)}});
    const common::Date expiry{common::now().seconds + 3600}, lastLock{common::now().seconds - 60};
    const auto at = [](common::Date d) { return Value("@date:" + std::to_string(d.seconds)); };
    const auto nagFile = device_->host(profiles::kNagUIMetaFilePath);

    auto refused = errorOf(profiles::kNotifyStartComplianceTimer, reply(client_, {profiles::kNotifyStartComplianceTimer, {at(expiry)}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), profiles::kXPCErrorLacksEntitlement);
    // Without a pending requirement there is no record, and the timer makes none.
    ASSERT_EQ(reply(ui, {profiles::kNotifyStartComplianceTimer, {at(expiry)}}), Value(Array{Value()}));
    EXPECT_FALSE(std::filesystem::exists(nagFile));

    ASSERT_EQ(change("1234", ""), Value(Array{Value(true), Value()}));
    const Value sixDigits(Dictionary{{std::string(profiles::kRestrictedValueKey),
                                      Dictionary{{std::string(profiles::kFeaturePasscodeMinimumLength), Dictionary{{"value", Value::int64(6)}}}}}});
    ASSERT_TRUE(reply(client_, clientTruth(sixDigits, "UUID-LENGTH")).isArray());
    ASSERT_TRUE(std::filesystem::exists(nagFile));
    const auto marker = device_->host(profiles::kBackupContainsPasscodeFilePath);
    ASSERT_TRUE(common::fs::writeFileAtomically(marker, std::string_view(), 0644));
    const auto replies = run(ui, {{profiles::kNotifyStartComplianceTimer, {at(expiry)}},
                                  {profiles::kNotifyHaveSeenComplianceMessage, {at(lastLock)}},
                                  {profiles::kRecomputePerClientUserCompliance, {}}});
    EXPECT_EQ(replies, std::vector<Value>(3, Value(Array{Value()})));
    auto nag = common::plist::readFile(nagFile);
    ASSERT_TRUE(nag);
    // The record is XML: its dates keep whole seconds.
    const auto near = [](const Value* stored, common::Date want) {
        return stored && stored->asDate() && std::abs(stored->asDate()->seconds - want.seconds) < 1.0;
    };
    EXPECT_TRUE(near(nag->find(profiles::kNagMetaTimerExpiryDateKey), expiry)) << json(*nag);
    EXPECT_TRUE(near(nag->find(profiles::kNagMetaLastLockDateKey), lastLock)) << json(*nag);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Recomputing the warning rewrites the record from the passcode, which still falls short.
    const std::size_t recomputes = logCount("Recomputing passcode requirement message");
    ASSERT_EQ(reply(ui, {profiles::kRecomputeUserComplianceWarning, {}}), Value(Array{Value()}));
    EXPECT_TRUE(std::filesystem::exists(nagFile));
    EXPECT_EQ(logCount("Recomputing passcode requirement message"), recomputes + 1) << daemonLog();
}

TEST_F(TavrindPasscodeTest, OnlyAnEscrowBagOfThisDeviceOpenedByItsSecretClearsThePasscode) {
    ASSERT_FALSE(codeOf(change("1234", "")));
    const common::Bytes secret{'e', 's', 'c', 'r', 'o', 'w'};
    auto bag = platform::keybag::createEscrowBag(secret);
    ASSERT_TRUE(bag) << bag.error().description();
    const auto clear = [&](const common::Bytes& data, const common::Bytes& key) {
        return reply(client_, {profiles::kClearPasscode, {dataArgument(data), dataArgument(key)}});
    };
    struct Case {
        const char* name;
        common::Bytes bag;
        common::Bytes secret;
    } const refused[] = {
        {"another secret", *bag, {'w', 'r', 'o', 'n', 'g'}},
        {"a bag this device never issued", platform::keybag::EscrowBag::create(secret), secret},
        {"no bag", {}, secret},
    };
    for (const Case& c : refused) {
        auto error = errorOf(profiles::kClearPasscode, clear(c.bag, c.secret));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code(), profiles::kPasscodeErrorCannotClear) << c.name;
        EXPECT_TRUE(device_->simulator().lockState()->passcodeSet) << c.name;
    }

    EXPECT_EQ(clear(*bag, secret), Value(Array{Value()}));
    EXPECT_FALSE(device_->simulator().lockState()->passcodeSet);
    auto kept = record();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->count(std::string(kPrivatePasscodeCharacteristicsKey)));
    EXPECT_EQ(history(*kept).size(), 1u) << "the history stays";
}

}  // namespace
}  // namespace tavrind::testing
