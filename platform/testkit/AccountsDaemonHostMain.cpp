// wrist-accounts-daemon-host: the accounts daemon as data-class owner bundles meet it, in tests.
// It writes its log (every level) to the host file of its second argument, waits for "go" on
// its standard input, loads the owner bundle at the device path of its argument, creates its
// principal class once (it must adopt the owner protocol), says "ready <class>" (or "error
// <why>") and then answers each JSON request line with "answer <JSON>":
//   {"op": "dataclasses"}
//   {"op": "adding" | "enabling" | "disabling" | "deleting", "account": id, "dataclass": name}
//   {"op": "perform", "action": {"Type": n, "Destructive": b}, "account": id, "dataclass": name}
// The account is the store's, passed as its record, and a perform passes its children as the
// store lists them. It exports its symbols so the bundle binds to its one runtime.

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "common/plist/PropertyList.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/DataclassOwner.h"
#include "platform/testkit/BundleHostSupport.h"

namespace {

namespace accounts = platform::accounts;

std::optional<accounts::Account> storedAccount(const std::string& identifier) {
    for (accounts::Account& account : accounts::AccountStore().accounts())
        if (account.identifier == identifier) return std::move(account);
    return std::nullopt;
}

common::Value answer(const platform::runtime::Class& cls, platform::runtime::Object& owner, const common::Value& request) {
    static const std::map<std::string, std::string_view, std::less<>> kQuestions = {
        {"adding", accounts::kSelectorActionsForAdding},
        {"enabling", accounts::kSelectorActionsForEnabling},
        {"disabling", accounts::kSelectorActionsForDisabling},
        {"deleting", accounts::kSelectorActionsForDeleting},
    };
    const std::string op(request.stringAt("op") ? *request.stringAt("op") : "");
    if (op == "dataclasses") return cls.performClassMethod(accounts::kSelectorDataclasses).value_or(common::Value());
    const std::string identifier(request.stringAt("account") ? *request.stringAt("account") : "");
    const common::Value dataclass(request.stringAt("dataclass") ? *request.stringAt("dataclass") : "");
    auto account = storedAccount(identifier);
    if (!account) {
        std::cerr << "no stored account " << identifier << std::endl;
        return common::Value();
    }
    if (auto question = kQuestions.find(op); question != kQuestions.end())
        return owner.perform(question->second, {account->toValue(), dataclass}).value_or(common::Value());
    if (op == "perform") {
        common::Array children;
        for (const accounts::Account& child : accounts::AccountStore().childAccounts(*account)) children.push_back(child.toValue());
        const common::Value* action = request.find("action");
        return owner.perform(accounts::kSelectorPerformAction, {action ? *action : common::Value(), account->toValue(), children, dataclass})
            .value_or(common::Value(false));
    }
    return common::Value();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return platform::testkit::refuseToHost("usage: wrist-accounts-daemon-host <bundle device path> <log file>");
    if (!platform::testkit::prepareBundleHost(argv[2])) return 2;
    std::string className;
    auto owner = platform::testkit::loadPrincipalObject(argv[1], className);
    if (!owner) return platform::testkit::refuseToHost(owner.error().description());
    const platform::runtime::Class* cls = (*owner)->objectClass();
    if (!cls || !cls->conformsToProtocol(accounts::kDataclassOwnerProtocol)) return platform::testkit::refuseToHost(className + " is no data-class owner");
    platform::testkit::sayReady(className);
    for (std::string line; std::getline(std::cin, line);) {
        auto request = common::plist::readJson(line);
        const common::Value reply = request ? answer(*cls, **owner, *request) : common::Value();
        auto json = common::plist::writeJson(reply);
        std::cout << "answer " << (json ? *json : "null") << std::endl;
    }
    return 0;
}
