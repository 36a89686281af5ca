#pragma once
// The contract of storage-usage bundles: plug-ins that the system-settings daemon loads into its
// own process and asks how much space an app or service uses, by category, and, where allowed,
// to purge that data.
//
// A usage bundle is a root-owned "<name>.bundle" folder in one of kUsageBundleDirectories with
// an Info.plist naming its executable and its principal class (NSPrincipalClass). Loading the
// executable registers the class with the object runtime; the class adopts kUsageBundleProtocol
// and answers its selectors with these values:
//   kBundleIdentifierSelector      (required) text; null skips the bundle
//   kUsagesInBytesSelector         (required) dictionary, category name to a number of bytes;
//                                  null reports nothing this time
//   kLocalizedDisplayNameSelector  (optional) text; null means the app's name
//   kIsPurgeableSelector           (optional) bool
//   kPurgeSelector                 (optional) null on success, or an error (Error::toValue())
// The host makes one instance with the class's factory and keeps it; it calls an optional
// selector only when the class has it. Calls never overlap.
//
//   class MailUsage : public platform::runtime::Object { ... };
//   WRIST_USAGE_BUNDLE(MailUsage, "MailUsage", usagebundle::kPurgeSelector, ...);

#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/runtime/Runtime.h"

namespace usagebundle {

inline constexpr std::string_view kUsageBundleProtocol = "YSSUsageBundleProtocol";
inline constexpr std::string_view kBundleExtension = "bundle";
inline constexpr std::string_view kUsageBundleDirectories[] = {"/System/Library/UsageBundles",
                                                               "/TamsorInternal/Library/UsageBundles"};

inline constexpr std::string_view kBundleIdentifierSelector = "bundleIdentifier";
inline constexpr std::string_view kUsagesInBytesSelector = "usagesInBytes";
inline constexpr std::string_view kLocalizedDisplayNameSelector = "localizedDisplayName";
inline constexpr std::string_view kIsPurgeableSelector = "isPurgeable";
inline constexpr std::string_view kPurgeSelector = "purge";

// Registers `Type` (default-constructible, derived from platform::runtime::Object) under `name`,
// adopting the contract, with a method per selector that calls Type's member of that name.
// `methods` pairs each selector the class offers (the two required ones among them) with it.
template <class Type>
platform::runtime::Class& registerUsageBundleClass(
    std::string_view name,
    std::initializer_list<std::pair<std::string_view, common::Value (Type::*)()>> methods) {
    auto& cls = platform::runtime::Registry::shared().registerClass(
        std::string(name), "", [] { return std::static_pointer_cast<platform::runtime::Object>(std::make_shared<Type>()); });
    cls.adoptProtocol(std::string(kUsageBundleProtocol));
    for (const auto& [selector, member] : methods)
        cls.addMethod(std::string(selector), [member](platform::runtime::Object& self, const common::Array&) {
            return (static_cast<Type&>(self).*member)();
        });
    return cls;
}

}  // namespace usagebundle
