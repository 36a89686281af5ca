// A usage bundle for tests: its answers come from the property list "Answers.plist" in its own
// bundle folder, which the test writes:
//   {"BundleIdentifier", "Usages" (any value), "DisplayName", "Purgeable", "PurgeError" {Domain,
//    Code, Details}}
// Each answer is read at the call, so a test changes the file between requests. Built once per
// principal class name through the CMake variable, so tests install several.
#include <dlfcn.h>

#include <filesystem>

#include "common/plist/PropertyList.h"
#include "libs/usagebundle/UsageBundle.h"

namespace {

common::Value answers() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&answers), &info) || !info.dli_fname) return {};
    auto value = common::plist::readFile(std::filesystem::path(info.dli_fname).parent_path() / "Answers.plist");
    return value ? std::move(*value) : common::Value();
}

common::Value answer(const char* key) {
    const common::Value all = answers();
    const common::Value* found = all.find(key);
    return found ? *found : common::Value();
}

class TestUsageBundle : public platform::runtime::Object {
public:
    common::Value bundleIdentifier() { return answer("BundleIdentifier"); }
    common::Value usagesInBytes() { return answer("Usages"); }
    common::Value localizedDisplayName() { return answer("DisplayName"); }
    common::Value isPurgeable() { return answer("Purgeable").asBool().value_or(false); }
    common::Value purge() { return answer("PurgeError"); }
};

}  // namespace

// TEST_USAGE_BUNDLE_PURGE: 0 neither purge selector, 1 isPurgeable only, 2 both.
static platform::runtime::Class& testUsageBundleClass = usagebundle::registerUsageBundleClass<TestUsageBundle>(
    TEST_USAGE_BUNDLE_CLASS, {
#if TEST_USAGE_BUNDLE_PURGE >= 1
                                 {usagebundle::kIsPurgeableSelector, &TestUsageBundle::isPurgeable},
#endif
#if TEST_USAGE_BUNDLE_PURGE >= 2
                                 {usagebundle::kPurgeSelector, &TestUsageBundle::purge},
#endif
                                 {usagebundle::kBundleIdentifierSelector, &TestUsageBundle::bundleIdentifier},
                                 {usagebundle::kUsagesInBytesSelector, &TestUsageBundle::usagesInBytes},
                                 {usagebundle::kLocalizedDisplayNameSelector, &TestUsageBundle::localizedDisplayName}});
