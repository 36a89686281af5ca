// The simulated device through the in-process Device: the same requests the daemon serves.

#include "platform/device/Simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/core/Errno.h"
#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/device/DeviceProfile.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/device/NetworkState.h"
#include "platform/device/ProtectedFile.h"
#include "platform/dispatch/DeviceClockAdvance.h"
#include "platform/dispatch/DispatchTime.h"

namespace platform::device {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::InProcessDeviceTest;
using testing::makeRecorder;

// Compares the domain as well as the code, so an error from another domain that happens to carry
// the same number does not match. The cast turns the enum into the plain number that is() takes.
bool hasDeviceError(const common::Error& error, protocol::DeviceError code) {
    return error.is(protocol::kErrorDomain, static_cast<std::int64_t>(code));
}

// Adds nothing to its base; it gives this suite its name and a common parent for the lock, sleep
// and time fixtures. The device, its simulator, the handler queue, the notifier and reboot() all
// come from InProcessDeviceTest.
class SimulatorTest : public InProcessDeviceTest {};

TEST_F(SimulatorTest, BulkPropertyChangeReachesHandlersWithTheirChangedKeys) {
    auto named = makeRecorder<std::set<std::string>>();
    auto unrelated = makeRecorder<std::set<std::string>>();
    auto every = makeRecorder<std::set<std::string>>();
    Observation a = device_->observeProperties({"DeviceName", "RegionCode"}, handlerQueue_,
                                               [named](std::set<std::string> keys) { named->add(std::move(keys)); });
    Observation b = device_->observeProperties({"SerialNumber"}, handlerQueue_,
                                               [unrelated](std::set<std::string> keys) { unrelated->add(std::move(keys)); });
    // An empty key set observes every property, so this recorder shows the full set of changes
    // while the two above see their own share of it.
    Observation c = device_->observeProperties({}, handlerQueue_, [every](std::set<std::string> keys) { every->add(std::move(keys)); });

    // Three keys are set in one request, which must arrive as one notice and not three. RegionCode
    // already is "LL", so it drops out. BuildVersion also changes the derived SystemVersion
    // dictionary, which is why the catch-all observer gets a key that was not in the request.
    ASSERT_TRUE(device_->setProperties({{"DeviceName", "Kitchen"}, {"BuildVersion", "1T1"}, {"RegionCode", "LL"}}));
    ASSERT_TRUE(every->waitFor(1));
    ASSERT_TRUE(named->waitFor(1));
    // Waiting on the two recorders that expect a notice says nothing about the third. Draining the
    // queue lets a stray delivery land before the zero count below is checked.
    testing::drain(handlerQueue_);
    EXPECT_THAT(named->values(), ElementsAre(std::set<std::string>{"DeviceName"}));  // RegionCode kept its value
    // The system version dictionary follows the build set alone.
    EXPECT_THAT(every->values(), ElementsAre(std::set<std::string>{"BuildVersion", "DeviceName", "SystemVersion"}));
    EXPECT_EQ(unrelated->size(), 0u);
    EXPECT_EQ(device_->property("DeviceName").value(), common::Value("Kitchen"));
    EXPECT_EQ(device_->property("SystemVersion")->dictionary()->at("ProductBuildVersion"), common::Value("1T1"));
}

TEST_F(SimulatorTest, PropertyChangesPersistAcrossBoots) {
    // A null value removes the property instead of storing a null. The removal must be saved too:
    // after the reboot the lookup fails, and the key does not come back from the defaults.
    ASSERT_TRUE(device_->setProperties({{"DeviceName", "Kitchen"}, {"HasBaseband", common::Value()}}));
    reboot();
    EXPECT_EQ(device_->property("DeviceName").value(), common::Value("Kitchen"));
    EXPECT_FALSE(device_->property("HasBaseband"));
}

TEST_F(SimulatorTest, CustomerAndInternalProfiles) {
    EXPECT_EQ(device_->property("InternalBuild").value(), common::Value(false));
    auto changed = makeRecorder<std::set<std::string>>();
    Observation o = device_->observeProperties({}, handlerQueue_, [changed](std::set<std::string> keys) { changed->add(keys); });

    auto bytes = common::plist::writeXml(defaultProfile(BuildKind::Internal));
    // Writes the profile straight to disk, past the simulator, which goes on answering from the
    // copy it holds. reloadProfile() is the step that takes the new file in and tells the
    // observers.
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::platformStateDir() / "device" / "profile.plist", *bytes));
    ASSERT_TRUE(device_->reloadProfile());
    EXPECT_EQ(device_->property("InternalBuild").value(), common::Value(true));
    EXPECT_EQ(device_->property("ReleaseType").value(), common::Value("Internal"));
    ASSERT_TRUE(changed->waitFor(1));
    // The reload reports the difference between the old and new profiles, not every key in the
    // file. These four are where the customer and internal defaults differ.
    EXPECT_THAT(changed->values()[0], UnorderedElementsAre("BuildVersion", "InternalBuild", "ReleaseType", "SystemVersion"));
}

class LockTest : public SimulatorTest {
protected:
    // A device whose passcode is set boots locked, never unlocked since boot.
    void bootWithPasscode() {
        // Setting the passcode does not stand in for a lock here; the reboot does, because the
        // boot decides the lock state from whether a passcode is set. The helper returns void
        // because the ASSERT macros leave the function with a plain return.
        ASSERT_TRUE(device_->setPasscode("1234"));
        reboot();
        auto state = device_->lockState();
        ASSERT_TRUE(state);
        ASSERT_TRUE(state->locked);
        ASSERT_FALSE(state->unlockedSinceBoot);
    }
    int posts(std::string_view name) { return notifier().postCount(name); }
};

TEST_F(LockTest, UnlockPostsFirstUnlockOncePerBootAndLockStatusOnEveryChange) {
    bootWithPasscode();
    // Both baselines are read after bootWithPasscode(), since its reboot starts the post counts
    // afresh. Counts read before it could not be compared with those at the end.
    const int firstUnlock = posts(protocol::kFirstUnlockNotification);
    const int lockStatus = posts(protocol::kLockStatusNotification);

    // Traced: the first unlock posts both notices, the lock and the second unlock post a lock
    // status each, and the repeated unlock finds nothing to change. That makes one first unlock
    // and three lock status posts.
    ASSERT_TRUE(device_->unlock("1234"));
    ASSERT_TRUE(device_->lock());
    ASSERT_TRUE(device_->unlock("1234"));
    ASSERT_TRUE(device_->unlock("1234"));  // no change, no post
    EXPECT_EQ(posts(protocol::kFirstUnlockNotification), firstUnlock + 1);
    EXPECT_EQ(posts(protocol::kLockStatusNotification), lockStatus + 3);
    auto state = device_->lockState();
    EXPECT_TRUE(state->unlockedSinceBoot);
    EXPECT_FALSE(state->locked);

    reboot();  // a new boot, a new first unlock
    // Compared with 0 and not with a baseline: the counts begin again with the boot, and a device
    // with a passcode boots locked, so nothing has posted the first unlock yet.
    ASSERT_EQ(posts(protocol::kFirstUnlockNotification), 0);
    ASSERT_TRUE(device_->unlock("1234"));
    EXPECT_EQ(posts(protocol::kFirstUnlockNotification), 1);
}

TEST_F(LockTest, PasscodeIsCheckedAndNeverStoredInTheClear) {
    bootWithPasscode();
    struct Case {
        const char* what;
        std::optional<std::string> passcode;
    };
    // A missing passcode and an empty one are separate inputs, and both must fail just as a wrong
    // one does. Neither may pass for "no passcode set".
    for (const Case& c : {Case{"none", std::nullopt}, Case{"wrong", "4321"}, Case{"empty", ""}}) {
        SCOPED_TRACE(c.what);
        auto unlocked = device_->unlock(c.passcode);
        ASSERT_FALSE(unlocked);
        EXPECT_TRUE(hasDeviceError(unlocked.error(), protocol::DeviceError::WrongPasscode));
    }
    EXPECT_TRUE(device_->lockState()->locked);
    // The second argument is the current passcode. "0000" is not "1234", so the change is refused
    // and the old passcode stays in force.
    EXPECT_FALSE(device_->setPasscode("9999", "0000"));  // the old one must match
    // Searches the raw bytes of the settings file, so the check covers every field and does not
    // depend on where the passcode data is kept. The simulator holds a salt and a hash of the
    // passcode to check against.
    auto settings = common::fs::readFile(common::fs::platformStateDir() / "device" / "settings.plist");
    ASSERT_TRUE(settings);
    EXPECT_EQ(std::string(settings->begin(), settings->end()).find("1234"), std::string::npos);
}

TEST_F(LockTest, ProtectedFilesFollowTheLockStateWhenStrict) {
    using common::fs::ProtectionClass;
    ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath("/private/var/mobile/Library/Secure")));
    auto makeFile = [](const char* path, ProtectionClass c) {
        ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(path), std::string_view("secret"), 0600, c));
    };
    makeFile("/private/var/mobile/Library/Secure/complete", ProtectionClass::Complete);
    makeFile("/private/var/mobile/Library/Secure/first-unlock", ProtectionClass::UntilFirstUnlock);
    makeFile("/private/var/mobile/Library/Secure/none", ProtectionClass::None);
    // Strict protection is one of the settings kept across boots, so it can be turned on before
    // the reboot in bootWithPasscode(). The files are written earlier still, while no passcode is
    // set.
    ASSERT_TRUE(device_->setStrictProtection(true));
    bootWithPasscode();

    auto opens = [&](const char* name) {
        return openProtected(std::string("/private/var/mobile/Library/Secure/") + name, O_RDONLY, 0, *device_).has_value();
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool complete, firstUnlock, none;
    };
    // The steps run in order and each starts from the state the one before left, so they cannot be
    // rearranged. The first does nothing because the boot already left the device locked. In the
    // last the device is still locked, yet all three files open, which shows that the lock state
    // matters only under strict protection.
    const Step steps[] = {
        {"locked before the first unlock", [] {}, false, false, true},
        {"unlocked", [&] { ASSERT_TRUE(device_->unlock("1234")); }, true, true, true},
        {"locked after the first unlock", [&] { ASSERT_TRUE(device_->lock()); }, false, true, true},
        {"strict protection off", [&] { ASSERT_TRUE(device_->setStrictProtection(false)); }, true, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(opens("complete"), step.complete);
        EXPECT_EQ(opens("first-unlock"), step.firstUnlock);
        EXPECT_EQ(opens("none"), step.none);
    }
}

TEST_F(LockTest, RefusedOpenNeitherTruncatesNorCreates) {
    using common::fs::ProtectionClass;
    const std::string folder = "/private/var/mobile/Library/Vault";
    ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(folder)));
    // The folder gets a class as well as the file: a file created in it takes the folder's class,
    // and that is what decides whether the creation below is allowed while locked.
    ASSERT_TRUE(common::fs::setProtectionClass(common::fs::hostPath(folder), ProtectionClass::Complete));
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(folder + "/data"), std::string_view("secret"), 0600,
                                                ProtectionClass::Complete));
    ASSERT_TRUE(device_->setStrictProtection(true));
    bootWithPasscode();

    // open() with O_TRUNC empties a file as part of opening it, so the protection check has to
    // come first. Checking after the open would refuse the caller but lose the data; the size of 6
    // below is "secret" still intact.
    auto truncated = openProtected(folder + "/data", O_WRONLY | O_TRUNC, 0, *device_);
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().is(common::kPosixErrorDomain, common::device_errno::kPermission));
    EXPECT_EQ(common::fs::readFile(common::fs::hostPath(folder + "/data"))->size(), 6u);
    // There is no file yet whose class could be looked up, so the refusal rests on the folder's
    // class. The check on the host path makes sure that the refused call left no empty file
    // behind.
    EXPECT_FALSE(openProtected(folder + "/new", O_WRONLY | O_CREAT, 0600, *device_));
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(folder + "/new")));

    ASSERT_TRUE(device_->unlock("1234"));
    auto created = openProtected(folder + "/new", O_WRONLY | O_CREAT, 0600, *device_);
    ASSERT_TRUE(created);
    // The same call succeeds once unlocked, and the new file has class Complete although the
    // caller did not name one: it came from the folder.
    EXPECT_EQ(common::fs::protectionClass(created->borrow()).value(), ProtectionClass::Complete);
}

TEST_F(LockTest, AFilesClassCannotChangeWhileLockedButADirectorysCan) {
    const std::string folder = "/private/var/mobile/Library/Classes";
    ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(folder)));
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(folder + "/file"), std::string_view("x"), 0600));
    // Both descriptors are opened on the host before the device locks. They outlive reboot(),
    // which restarts the simulated device and not this process, so what is refused below is the
    // class change itself and not an open.
    common::UniqueFd file(::open(common::fs::hostPath(folder + "/file").c_str(), O_RDONLY | O_CLOEXEC));
    common::UniqueFd dir(::open(common::fs::hostPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(device_->setStrictProtection(true));
    bootWithPasscode();

    auto refused = setProtectionClassNow(file.borrow(), 1, *device_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(common::kPosixErrorDomain, common::device_errno::kPermission));
    // The refused change must leave the class as it was. The file was written without naming a
    // class, which reads back as 0.
    EXPECT_EQ(protectionClassNumber(file.borrow()).value(), 0);
    // Locked as the device is, the directory takes its new class at once; the lock rule applies to
    // files.
    ASSERT_TRUE(setProtectionClassNow(dir.borrow(), 3, *device_));
    EXPECT_EQ(protectionClassNumber(dir.borrow()).value(), 3);

    ASSERT_TRUE(device_->unlock("1234"));
    ASSERT_TRUE(setProtectionClassNow(file.borrow(), 1, *device_));
    EXPECT_EQ(protectionClassNumber(file.borrow()).value(), 1);
    ASSERT_TRUE(setProtectionClassNow(file.borrow(), 0, *device_));
    EXPECT_EQ(protectionClassNumber(file.borrow()).value(), 0);
    // The device is unlocked here, so this refusal is about the number: 5 is not an accepted
    // class.
    EXPECT_FALSE(setProtectionClassNow(file.borrow(), 5, *device_));
}

TEST_F(LockTest, WhenFirstUnlockedRunsOnceAtTheFirstUnlock) {
    bootWithPasscode();
    auto runs = makeRecorder<int>();
    ASSERT_TRUE(whenFirstUnlocked(handlerQueue_, [runs] { runs->add(1); }, *device_));
    // A handler that was wrongly run at once could still be waiting in the queue. Draining it
    // first makes the count of 0 mean that nothing was scheduled.
    testing::drain(handlerQueue_);
    EXPECT_EQ(runs->size(), 0u);

    ASSERT_TRUE(device_->unlock("1234"));
    ASSERT_TRUE(runs->waitFor(1));
    ASSERT_TRUE(device_->lock());
    ASSERT_TRUE(device_->unlock("1234"));
    // The first handler adds 1 and this one adds 2, so the final list shows which of them ran. A
    // first handler that ran again at the second unlock would show up as an extra 1.
    ASSERT_TRUE(whenFirstUnlocked(handlerQueue_, [runs] { runs->add(2); }, *device_));  // already unlocked: at once
    ASSERT_TRUE(runs->waitFor(2));
    testing::drain(handlerQueue_);
    EXPECT_THAT(runs->values(), ElementsAre(1, 2));
}

class SleepTest : public SimulatorTest {
protected:
    // A sleep client answering can-sleep with `allow`, recording every message and, in answered_,
    // whether its answer was taken (it answers every message, also those that await none).
    Observation registerClient(bool allow, std::shared_ptr<testing::Recorder<PowerMessage>> seen) {
        auto registration = device_->registerForSleep(handlerQueue_, [allow, seen, answered = answered_](PowerMessage message,
                                                                                                         PowerAnswer answer) {
            // The answer can be used once, hence the move, and its result tells whether the
            // simulator was waiting for it. It is recorded before the message, so a test that has
            // waited for a message in `seen` also finds the matching entry in answered_.
            answered->add(std::move(answer)(message == PowerMessage::CanSystemSleep ? allow : true).has_value());
            seen->add(message);
        });
        // EXPECT and not ASSERT, because this function returns a value and ASSERT can only leave a
        // void one. A failed registration therefore goes on to the null return below.
        EXPECT_TRUE(registration);
        return registration ? std::move(*registration) : nullptr;
    }

    std::shared_ptr<testing::Recorder<bool>> answered_ = makeRecorder<bool>();
};

TEST_F(SleepTest, ACancellingClientKeepsTheDeviceAwake) {
    auto allowing = makeRecorder<PowerMessage>();
    auto refusing = makeRecorder<PowerMessage>();
    Observation a = registerClient(true, allowing);
    // A second Device on the same simulator attaches as a client of its own, with its own sleep
    // registration. It shares this process's pid, so one refusal lists getpid() once.
    auto second = Device::inProcess(*simulator_, notifier());
    auto registration = second->registerForSleep(handlerQueue_, [refusing](PowerMessage m, PowerAnswer answer) {
        refusing->add(m);
        std::move(answer)(m != PowerMessage::CanSystemSleep);
    });
    ASSERT_TRUE(registration);

    auto outcome = device_->sleep();
    // A refused sleep is still a request that succeeded: the result holds a value, and `slept` and
    // `cancelledBy` tell how it went.
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->slept);
    EXPECT_THAT(outcome->cancelledBy, ElementsAre(::getpid()));
    EXPECT_FALSE(*device_->asleep());
    EXPECT_FALSE(isDeviceAsleep());
    // The client that agreed has to be told that the sleep is off, or it would go on preparing for
    // it. The message comes through the handler queue, so the test waits for it.
    ASSERT_TRUE(allowing->waitFor(2));
    EXPECT_THAT(allowing->values(), ElementsAre(PowerMessage::CanSystemSleep, PowerMessage::SystemWillNotSleep));
}

TEST_F(SleepTest, AllowedSleepStopsUptimeUntilWake) {
    auto seen = makeRecorder<PowerMessage>();
    Observation a = registerClient(true, seen);
    auto outcome = device_->sleep();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->slept);
    EXPECT_TRUE(*device_->asleep());
    EXPECT_TRUE(isDeviceAsleep());
    // Two readings in a row are equal only because uptime stands still during sleep; on a running
    // clock they could differ.
    const auto before = clockNow(Clock::Uptime);
    EXPECT_EQ(clockNow(Clock::Uptime), before);

    ASSERT_TRUE(device_->wake());
    EXPECT_FALSE(isDeviceAsleep());
    ASSERT_TRUE(seen->waitFor(3));
    EXPECT_THAT(seen->values(),
                ElementsAre(PowerMessage::CanSystemSleep, PowerMessage::SystemWillSleep, PowerMessage::SystemHasPoweredOn));
    // The wake-up awaits no answer: answering it is an error, not silently nothing.
    EXPECT_THAT(answered_->values(), ElementsAre(true, true, false));
}

TEST_F(SleepTest, AClientThatNeverAnswersCountsAsAllowingAfterTheTimeOut) {
    // Simulator state may be touched only on its own queue, so the setter goes through sync().
    // With the default of 30 seconds the test would sit through the full wait.
    simulatorQueue_.sync([&] { simulator_->setAnswerTimeoutForTesting(std::chrono::milliseconds(1)); });
    // Keeping the answers makes the client stay silent without dropping them. The vector is shared
    // with the handler, which may still add to it from the handler queue.
    auto held = std::make_shared<std::vector<PowerAnswer>>();
    auto registration = device_->registerForSleep(handlerQueue_, [held](PowerMessage, PowerAnswer answer) {
        held->push_back(std::move(answer));
    });
    ASSERT_TRUE(registration);
    auto outcome = device_->sleep();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->slept);
    ASSERT_TRUE(device_->wake());
}

TEST_F(SleepTest, ScheduledWakesAreListedAndEndASleep) {
    const common::Date soon = common::dateFromUnix(common::nowUnix() + 0.05);
    const common::Date later = common::dateFromUnix(common::nowUnix() + 3600);
    // The later wake is scheduled first on purpose: the list keeps the order of scheduling and not
    // of date, so index 0 is the one an hour away.
    ASSERT_TRUE(device_->scheduleWake(later, "com.tamsor.alarm.user-visible", true));
    ASSERT_TRUE(device_->scheduleWake(soon, "com.tamsor.alarm.user-invisible", false));
    auto wakes = device_->scheduledWakes();
    ASSERT_TRUE(wakes);
    ASSERT_EQ(wakes->size(), 2u);
    EXPECT_EQ((*wakes)[0].scheduledBy, "com.tamsor.alarm.user-visible");
    EXPECT_TRUE((*wakes)[0].userVisible);
    EXPECT_EQ((*wakes)[1].pid, ::getpid());

    auto sleepStates = makeRecorder<bool>();
    Observation o = device_->observeEvent(std::string(protocol::event::kSleepStateChanged), handlerQueue_,
                                          [sleepStates](const common::Dictionary& e) { sleepStates->add(e.at("Asleep") == common::Value(true)); });
    ASSERT_TRUE(device_->sleep()->slept);
    // Nobody calls wake() here. The second event, with Asleep false, can come only from the wake
    // due 0.05 seconds after the start.
    ASSERT_TRUE(sleepStates->waitFor(2));  // the near wake ends the sleep
    EXPECT_THAT(sleepStates->values(), ElementsAre(true, false));
    wakes = device_->scheduledWakes();
    ASSERT_EQ(wakes->size(), 1u);  // the wake that fired is gone
    // A wake is found by its date together with the name that scheduled it. Cancelling the same
    // pair again fails because nothing matches any more.
    ASSERT_TRUE(device_->cancelWake(later, "com.tamsor.alarm.user-visible"));
    EXPECT_TRUE(device_->scheduledWakes()->empty());
    EXPECT_FALSE(device_->cancelWake(later, "com.tamsor.alarm.user-visible"));
}

TEST_F(SimulatorTest, AssertionsAreListedUntilReleased) {
    auto id = device_->createAssertion("PreventUserIdleSystemSleep", "alarm");
    ASSERT_TRUE(id);
    auto listed = device_->assertions();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "alarm");
    EXPECT_EQ((*listed)[0].type, "PreventUserIdleSystemSleep");
    EXPECT_EQ((*listed)[0].pid, ::getpid());
    ASSERT_TRUE(device_->releaseAssertion(*id));
    EXPECT_TRUE(device_->assertions()->empty());
    EXPECT_FALSE(device_->releaseAssertion(*id));

    // A client's assertions end with it.
    auto other = Device::inProcess(*simulator_, notifier());
    ASSERT_TRUE(other->createAssertion("PreventSystemSleep", "download"));
    EXPECT_EQ(device_->assertions()->size(), 1u);
    // Destroying the Device detaches its client, and that must release what it held. The listing
    // covers all clients, so device_ sees the assertion go.
    other.reset();
    EXPECT_TRUE(device_->assertions()->empty());
}

TEST_F(SimulatorTest, AnAssertionWithATimeOutEndsWhenItPasses) {
    auto lasting = device_->createAssertion("PreventUserIdleSystemSleep", "lasting", 3600.0);
    auto brief = device_->createAssertion("PreventUserIdleSystemSleep", "brief", 0.01);
    ASSERT_TRUE(lasting);
    ASSERT_TRUE(brief);
    // A time-out of zero is refused when the assertion is created; it means neither "no limit" nor
    // "ends at once".
    EXPECT_FALSE(device_->createAssertion("PreventUserIdleSystemSleep", "never", 0.0));
    ASSERT_TRUE(testing::waitUntil([&] { return device_->assertions()->size() == 1; }));
    EXPECT_EQ(device_->assertions()->front().name, "lasting");
    // Once timed out, an assertion is gone just as if it had been released, so its id no longer
    // works. A holder must expect this failure when its release comes late.
    EXPECT_FALSE(device_->releaseAssertion(*brief));
    EXPECT_TRUE(device_->releaseAssertion(*lasting));
}

TEST_F(SimulatorTest, NetworkDownAndUpFlipReachabilityWithAStoreChange) {
    auto changes = makeRecorder<std::vector<std::string>>();
    // The first set holds exact keys and the second holds regular expressions, and a change
    // matching either is reported. The pattern takes any interface name, so it catches both en0
    // and pdp_ip0 below.
    Observation o = device_->observeStore({std::string(kGlobalIPv4Key)}, {"State:/Network/Interface/[^/]+/LinkQuality"},
                                          handlerQueue_, [changes](std::vector<std::string> keys) { changes->add(keys); });
    EXPECT_TRUE(device_->networkStatus()->reachable);

    ASSERT_TRUE(device_->setInterface("en0", false));
    auto down = device_->networkStatus();
    EXPECT_FALSE(down->reachable);
    EXPECT_FALSE(down->primaryInterface);
    // Without a primary interface the global key is absent from the store, not present with an
    // empty value.
    EXPECT_TRUE(device_->storeValues({std::string(kGlobalIPv4Key)})->empty());

    ASSERT_TRUE(device_->setInterface("pdp_ip0", true));
    ASSERT_TRUE(device_->setLinkQuality("pdp_ip0", 51));
    auto up = device_->networkStatus();
    EXPECT_TRUE(up->reachable);
    EXPECT_EQ(up->primaryInterface, "pdp_ip0");
    EXPECT_EQ(up->linkQuality, 51);
    auto global = device_->storeValues({std::string(kGlobalIPv4Key)});
    EXPECT_EQ(global->at(std::string(kGlobalIPv4Key)).stringAt("PrimaryInterface")[0], "pdp_ip0");

    ASSERT_TRUE(changes->waitFor(3));
    // Each request gives one notice with the keys it touched. Taking en0 down removes the global
    // entry and changes its link quality, bringing pdp_ip0 up restores the global entry, and
    // setting the quality touches that key alone.
    EXPECT_THAT(changes->values(),
                ElementsAre(ElementsAre(std::string(kGlobalIPv4Key), "State:/Network/Interface/en0/LinkQuality"),
                            ElementsAre(std::string(kGlobalIPv4Key)),
                            ElementsAre("State:/Network/Interface/pdp_ip0/LinkQuality")));
    EXPECT_FALSE(device_->storeValues({}, {"("}));  // a malformed pattern is refused
}

TEST_F(SimulatorTest, RegistryMatchingAndInterest) {
    auto power = device_->matchServices(ServiceMatch::byClass(std::string(kPowerSourceClass)));
    ASSERT_EQ(power->size(), 1u);
    EXPECT_EQ((*power)[0].stringAt("Path")[0], std::string(kPowerSourcePath));

    auto interest = makeRecorder<std::pair<std::string, std::string>>();
    Observation o = device_->observeServices(ServiceMatch::byClass("TestSensor"), handlerQueue_,
                                             [interest](std::string path, std::string change) { interest->add({path, change}); });
    // The path is built from the parent and the name, so "sensor" under "/" becomes "/sensor". The
    // observer was registered before the service existed, which is why it also sees it published.
    auto path = device_->addService("/", "sensor", "TestSensor", {{"Rate", 10}});
    ASSERT_TRUE(path);
    EXPECT_EQ(device_->matchServices(ServiceMatch::byProperties({{"Rate", 10}}))->size(), 1u);
    ASSERT_TRUE(device_->setServiceProperties(*path, {{"Rate", 20}}));
    ASSERT_TRUE(device_->setPowerSource({{"CurrentCapacity", 79}}));  // another class: no interest
    ASSERT_TRUE(device_->removeService(*path));
    ASSERT_TRUE(interest->waitFor(3));
    testing::drain(handlerQueue_);
    using P = std::pair<std::string, std::string>;
    EXPECT_THAT(interest->values(), ElementsAre(P{"/sensor", "Published"}, P{"/sensor", "PropertiesChanged"}, P{"/sensor", "Terminated"}));
    // Shows that the power source change did take effect, so its absence from the interest list is
    // due to the class filter and not to a request that did nothing.
    EXPECT_EQ(device_->powerSource()->currentCapacity, 79);
}

TEST_F(SimulatorTest, NvramAndTimePersistAcrossBoots) {
    ASSERT_TRUE(device_->setNvram("boot-args", common::Value::bytes("-v debug=1", 10)));
    ASSERT_TRUE(device_->setNvram("auto-boot", common::Value::bytes("false", 5)));
    ASSERT_TRUE(device_->setTime(3600.0, std::string("Europe/Paris")));
    // A zone name that climbs out of the zone directory is refused. The refusal must not disturb
    // the zone set just before, which is still there after the reboot.
    EXPECT_FALSE(device_->setTime(std::nullopt, std::string("../../etc/passwd")));
    reboot();
    EXPECT_EQ(device_->bootArguments().value(), "-v debug=1");
    EXPECT_EQ(device_->nvram()->at("auto-boot"), common::Value::bytes("false", 5));
    auto time = device_->time();
    EXPECT_EQ(time->offset, 3600.0);
    EXPECT_EQ(time->timeZone, "Europe/Paris");
    EXPECT_EQ(common::wallClockOffset(), 3600.0);
    ASSERT_TRUE(device_->deleteNvram("auto-boot"));
    EXPECT_FALSE(device_->nvram()->contains("auto-boot"));
    // The wall clock offset belongs to the whole test process, not just to this device, so it is
    // put back to zero for the tests that follow.
    ASSERT_TRUE(device_->setTime(0.0, std::nullopt));
}

class TimeTest : public SimulatorTest {
protected:
    struct Posts {
        int clockSet, timeZone, significant;
        friend bool operator==(const Posts&, const Posts&) = default;
    };
    Posts posts() {
        return {notifier().postCount(protocol::kClockSetNotification), notifier().postCount(protocol::kTimeZoneNotification),
                notifier().postCount(protocol::kSignificantTimeChangeNotification)};
    }
    void TearDown() override {
        // Runs before the base class tears down, while there is still a device to ask. The offset
        // is shared by the process and would otherwise leak into later tests.
        ASSERT_TRUE(device_->setTime(0.0, std::string("UTC")));
        SimulatorTest::TearDown();
    }
};

TEST_F(TimeTest, EachChangePostsItsNoticeAndTheSignificantChange) {
    // The cases build on each other: "same clock" posts nothing only because the first case
    // already set 600. In "both" the clock and the zone change in one request, which posts the
    // significant change once and not twice.
    struct Case {
        const char* name;
        std::optional<double> offset;
        std::optional<std::string> zone;
        Posts added;
    } cases[] = {
        {"clock", 600.0, std::nullopt, {1, 0, 1}},
        {"same clock", 600.0, std::nullopt, {0, 0, 0}},
        {"zone", std::nullopt, "Asia/Tokyo", {0, 1, 1}},
        {"both", -60.0, "Europe/Paris", {1, 1, 1}},
        {"neither", std::nullopt, std::nullopt, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Posts before = posts();
        ASSERT_TRUE(device_->setTime(c.offset, c.zone));
        const Posts after = posts();
        EXPECT_EQ((Posts{after.clockSet - before.clockSet, after.timeZone - before.timeZone,
                         after.significant - before.significant}),
                  c.added);
    }
}

TEST_F(TimeTest, AdvancingLetsTimePassOnEveryClockWithoutAClockSetNotice) {
    ASSERT_TRUE(device_->setTime(100.0, std::nullopt));
    const Posts before = posts();
    const double advanced = device_->time()->clockAdvance;
    auto events = makeRecorder<common::Dictionary>();
    Observation o = device_->observeEvent(std::string(protocol::event::kTimeChanged), handlerQueue_,
                                          [events](const common::Dictionary& e) { events->add(e); });

    ASSERT_TRUE(device_->advanceClocks(300));
    // The advance is added to the offset already set: 100 + 300 = 400. The running total grows by
    // the same 300, and it is compared with the value read before, not with zero.
    EXPECT_EQ(device_->time()->offset, 400.0);
    EXPECT_EQ(device_->time()->clockAdvance, advanced + 300);
    EXPECT_EQ(common::wallClockOffset(), 400.0);  // the simulator's own process follows
    // The process takes the device's totals (never less than it had from earlier devices).
    EXPECT_GE(deviceClockAdvance().continuous, std::chrono::seconds(300));
    // The device is awake, so uptime moves along with the continuous clock. An advance during
    // sleep leaves uptime out.
    EXPECT_GE(deviceClockAdvance().uptime, std::chrono::seconds(300));
    EXPECT_TRUE(posts() == before);
    ASSERT_TRUE(events->waitFor(1));
    EXPECT_EQ(events->values()[0].at("ClockAdvance"), common::Value(advanced + 300));

    // Zero, negative and NaN steps are refused, as is 86401, one second more than a day. The total
    // read after the reboot shows that none of them was added.
    for (double bad : {0.0, -5.0, 86401.0, std::nan("")}) EXPECT_FALSE(device_->advanceClocks(bad)) << bad;
    reboot();
    EXPECT_EQ(device_->time()->clockAdvance, advanced + 300);
}

TEST_F(TimeTest, AnAdvancePastAScheduledWakeWakesTheSleepingDevice) {
    ASSERT_TRUE(device_->scheduleWake(common::Date{common::now().seconds + 60}, "test.wake", false));
    auto slept = device_->sleep();
    ASSERT_TRUE(slept);
    ASSERT_TRUE(slept->slept);
    const std::int64_t uptime = clockNow(Clock::Uptime);
    // The wake is 60 seconds ahead. An advance of 30 stops short of it, so the device sleeps on;
    // the next 60 make 90 in all and pass it.
    ASSERT_TRUE(device_->advanceClocks(30));
    EXPECT_TRUE(*device_->asleep());
    ASSERT_TRUE(device_->advanceClocks(60));
    EXPECT_TRUE(testing::waitUntil([&] { return !*device_->asleep(); }));
    // Asleep all through the advance: uptime did not take it.
    EXPECT_LT(clockNow(Clock::Uptime) - uptime, std::chrono::nanoseconds(std::chrono::seconds(30)).count());
    // The two totals differ by the time that passed asleep: 30 + 60 = 90. The whole second step
    // counts as sleep, although the wake fell due partway through it.
    EXPECT_EQ(device_->time()->clockAdvance - device_->time()->uptimeAdvance, 90.0);
}

TEST_F(SimulatorTest, RebootRequestsAreRecordedOnly) {
    ASSERT_TRUE(device_->requestPowerChange("Reboot", "update"));
    ASSERT_TRUE(device_->requestPowerChange("Erase", "unpaired to obliterate"));
    // An unknown kind is refused and leaves no entry, so the list below holds two. That the device
    // still answers after "Reboot" and "Erase" shows that neither was carried out.
    EXPECT_FALSE(device_->requestPowerChange("Explode", ""));
    auto requests = device_->powerChangeRequests();
    ASSERT_EQ(requests->size(), 2u);
    EXPECT_EQ(*(*requests)[0].stringAt("Reason"), "update");
    EXPECT_EQ(*(*requests)[1].stringAt("Kind"), "Erase");
}

}  // namespace
}  // namespace platform::device
