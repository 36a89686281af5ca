// hollet-probe: the container manager's test client. It sends whatever it is told, with the
// signing identifier and entitlements the device's manifests give the path it runs from, so a
// test chooses both by where it installs the probe.
//
//   hollet-probe send <request>...          each request on one connection; one reply per line
//   hollet-probe send-parallel <n> <request> the request on n connections at once; n lines
//   hollet-probe send-one-way <request> <request>
//                                           the first without expecting a reply, then the second
//   hollet-probe upcall <upcall>            a crafted container upcall sent as this process
//   hollet-probe call <function> <argument>...  one call of the client library (below)
//
// Requests and replies are JSON dictionaries; a string "uuid:<UUID>" stands for a UUID value.
// A reply that did not come prints {"ProbeError": "<description>"}. Calls print their result:
//   temporary|lookup|create <class> <id>   {"Path", "UUID", "Existed", "Temporary"}
//   list <class>                           [{"Identifier", "Path", "UUID"}...]
//   replace <class> <old id or -> <temporary id> ; destroy <class> <id> ; wipe <class> <id>
//   delete <class> <id>...                 deletes the live containers of the identifiers
//   info <class> <id> ; get <class> <id> <key> ; set <class> <id> <key> <JSON value or null>
//   recreate|regenerate|usage <class> <id>
//   group-ids <id> ; group-paths <id> ; system-group-path <group> ; protect <class> <id> <class#> <3rd> <retry>
//   set-code-signing <id> <info JSON or null> <options JSON> ; code-signing <id> ; invalidate ; migrate
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "platform/containermanager/ContainerManager.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/sandbox/ContainerUpcall.h"

namespace {

using common::Value;
namespace pc = platform::containermanager;

Value withUuids(const Value& v) {
    if (const std::string* s = v.string(); s && s->starts_with("uuid:"))
        if (auto uuid = common::Uuid::parse(s->substr(5))) return Value(*uuid);
    if (const common::Array* a = v.array()) {
        common::Array out;
        for (const Value& e : *a) out.push_back(withUuids(e));
        return Value(std::move(out));
    }
    if (const common::Dictionary* d = v.dictionary()) {
        common::Dictionary out;
        for (const auto& [k, e] : *d) out[k] = withUuids(e);
        return Value(std::move(out));
    }
    return v;
}

Value printable(const Value& v) {
    if (auto uuid = v.isUuid() ? v.asUuid() : std::nullopt) return Value("uuid:" + uuid->string());
    if (const common::Array* a = v.array()) {
        common::Array out;
        for (const Value& e : *a) out.push_back(printable(e));
        return Value(std::move(out));
    }
    if (const common::Dictionary* d = v.dictionary()) {
        common::Dictionary out;
        for (const auto& [k, e] : *d) out[k] = printable(e);
        return Value(std::move(out));
    }
    return v;
}

void print(const Value& v) {
    auto text = common::plist::writeJson(printable(v), {.dataAsBase64 = true, .datesAsIso8601 = true});
    std::printf("%s\n", text ? text->c_str() : "{\"ProbeError\": \"unprintable\"}");
    std::fflush(stdout);
}

Value failure(const common::Error& error) { return Value(common::Dictionary{{"ProbeError", Value(error.description())}}); }

std::optional<Value> parse(const char* json) {
    auto v = common::plist::readJson(json);
    if (!v) {
        std::fprintf(stderr, "hollet-probe: %s\n", v.error().description().c_str());
        return std::nullopt;
    }
    return withUuids(*v);
}

platform::ipc::Connection connect() {
    auto c = platform::ipc::Connection::toService(std::string(pc::kServiceName));
    c.setEventHandler([](common::Result<platform::ipc::Message>) {});
    c.activate();
    return c;
}

Value ask(const platform::ipc::Connection& c, Value request) {
    auto reply = c.sendWithReplySync(std::move(request));
    return reply ? reply->body() : failure(reply.error());
}

int send(int argc, char** argv) {
    auto c = connect();
    for (int i = 0; i < argc; ++i) {
        auto request = parse(argv[i]);
        if (!request) return 2;
        print(ask(c, *request));
    }
    return 0;
}

int sendParallel(int n, const char* json) {
    auto request = parse(json);
    if (!request) return 2;
    std::vector<Value> replies(static_cast<std::size_t>(n));
    platform::Group group;
    auto workers = platform::Queue::concurrent("probe.parallel");
    for (int i = 0; i < n; ++i) group.async(workers, [&, i] { replies[static_cast<std::size_t>(i)] = ask(connect(), *request); });
    group.wait();
    for (const Value& r : replies) print(r);
    return 0;
}

int sendOneWay(const char* first, const char* second) {
    auto a = parse(first), b = parse(second);
    if (!a || !b) return 2;
    auto c = connect();
    c.send(*a);
    print(ask(c, *b));
    return 0;
}

int upcall(const char* json) {
    auto description = parse(json);
    if (!description) return 2;
    auto message = platform::sandbox::craftedUpcall(*description);
    if (!message) return 3;
    platform::Semaphore done(0);
    std::string answer;
    platform::sandbox::sendUpcall(std::move(*message), platform::Queue::serial("probe.upcall"), std::chrono::seconds(60),
                                  [&](common::Result<platform::ipc::MachMessage> reply) {
                                      answer = platform::sandbox::describeAnswer(reply);
                                      done.signal();
                                  });
    done.wait();
    std::fputs(answer.c_str(), stdout);
    return 0;
}

Value describe(const pc::HLTContainer& c) {
    return Value(common::Dictionary{{"Identifier", Value(c.identifier())},
                                    {"Class", Value::uint64(c.containerClass())},
                                    {"Path", Value(c.url())},
                                    {"UUID", Value(c.uuid())},
                                    {"Temporary", Value(c.isTemporary())}});
}

Value number(std::uint64_t n) { return Value(common::Dictionary{{"Result", Value::uint64(n)}}); }

template <class T>
Value resultOf(const common::Result<T>& r, auto&& describeValue) {
    return r ? describeValue(*r) : failure(r.error());
}

Value resultOf(const common::Result<void>& r, auto&& describeValue) { return r ? describeValue(0) : failure(r.error()); }

int call(const std::vector<std::string>& a) {
    auto& manager = pc::HLTContainerManager::defaultManager();
    const std::string& f = a[0];
    auto cls = [&](std::size_t i) { return static_cast<std::uint64_t>(std::strtoull(a.at(i).c_str(), nullptr, 10)); };
    auto container = [&]() { return manager.containerWithIdentifier(cls(1), a.at(2)); };
    auto waitFor = [](auto&& start) {
        platform::Semaphore done(0);
        common::Result<void> result;
        start([&](common::Result<void> r) {
            result = r;
            done.signal();
        });
        done.wait();
        return result ? Value(common::Dictionary{{"Deleted", Value(true)}}) : failure(result.error());
    };
    if (f == "temporary" || f == "lookup" || f == "create") {
        bool existed = false;
        auto c = f == "temporary" ? manager.temporaryContainerWithContentClass(cls(1), a.at(2), &existed)
                                  : manager.containerWithIdentifier(cls(1), a.at(2), f == "create", &existed);
        print(resultOf(c, [&](const pc::HLTContainer& v) {
            Value d = describe(v);
            d.set("Existed", Value(existed));
            return d;
        }));
    } else if (f == "list") {
        print(resultOf(manager.containersWithClass(cls(1)), [](const std::vector<pc::HLTContainer>& all) {
            common::Array out;
            for (const auto& c : all) out.push_back(describe(c));
            return Value(std::move(out));
        }));
    } else if (f == "replace") {
        std::optional<pc::HLTContainer> old;
        if (a.at(2) != "-") {
            auto found = manager.containerWithIdentifier(cls(1), a.at(2));
            if (!found) return print(failure(found.error())), 0;
            old = *found;
        }
        auto temporary = manager.temporaryContainerWithContentClass(cls(1), a.at(3));
        if (!temporary) return print(failure(temporary.error())), 0;
        platform::Semaphore deleted(0);
        auto live = manager.replaceContainer(old, *temporary, [&](common::Result<void>) { deleted.signal(); });
        deleted.wait();
        print(resultOf(live, describe));
    } else if (f == "delete") {
        std::vector<pc::HLTContainer> doomed;
        for (std::size_t i = 2; i < a.size(); ++i) {
            auto found = manager.containerWithIdentifier(cls(1), a[i]);
            if (!found) return print(failure(found.error())), 0;
            doomed.push_back(*found);
        }
        print(waitFor([&](auto done) { manager.deleteContainers(doomed, done); }));
    } else if (f == "destroy" || f == "wipe" || f == "info" || f == "get" || f == "set" || f == "recreate" || f == "regenerate" ||
               f == "usage") {
        auto c = container();
        if (!c) return print(failure(c.error())), 0;
        if (f == "destroy") print(waitFor([&](auto done) { c->destroyContainer(done); }));
        else if (f == "wipe") print(resultOf(c->wipeAllMyContainerContent(), [](auto) { return number(1); }));
        else if (f == "info") print(resultOf(c->info(), [](const common::Dictionary& d) { return Value(d); }));
        else if (f == "get") print(resultOf(c->infoValueForKey(a.at(3)), [](const Value& v) { return Value(common::Dictionary{{"Value", v}}); }));
        else if (f == "set") print(resultOf(c->setInfoValue(*parse(a.at(4).c_str()), a.at(3)), [](auto) { return number(1); }));
        else if (f == "recreate") print(resultOf(c->recreateDefaultStructure(), [](auto) { return number(1); }));
        else if (f == "regenerate") print(resultOf(c->regenerateDirectoryUUID(), [&](auto) { return describe(*c); }));
        else print(resultOf(c->diskUsage(), [](std::uint64_t n) { return Value(common::Dictionary{{"Bytes", Value::uint64(n)}}); }));
    } else {
        std::uint64_t error = 1;
        if (f == "group-ids") {
            auto ids = pc::container_group_container_identifiers_for_current_user(a.at(1), &error);
            print(ids ? Value(*ids) : number(error));
        } else if (f == "group-paths") {
            auto paths = pc::container_create_or_lookup_app_group_paths_for_current_user(a.at(1), &error);
            print(paths ? Value(*paths) : number(error));
        } else if (f == "system-group-path") {
            auto path = pc::container_system_group_path_for_identifier(std::nullopt, a.at(1), &error);
            print(path ? Value(common::Dictionary{{"Path", Value(*path)}}) : number(error));
        } else if (f == "protect") {
            platform::Semaphore done(0);
            pc::container_set_data_protection_for_current_user(cls(1), a.at(2), std::atoi(a.at(3).c_str()), a.at(4) == "1", a.at(5) == "1",
                                                               [&](std::uint64_t n) {
                                                                   error = n;
                                                                   done.signal();
                                                               });
            done.wait();
            print(number(error));
        } else if (f == "set-code-signing") {
            auto info = parse(a.at(2).c_str());
            auto options = parse(a.at(3).c_str());
            if (!info || !options || !options->dictionary()) return 2;
            print(number(pc::container_set_code_signing_info_for_identifier(a.at(1), *info, *options->dictionary())));
        } else if (f == "code-signing") {
            auto info = pc::container_copy_code_signing_info_for_identifier(a.at(1), &error);
            print(info ? Value(*info) : number(error));
        } else if (f == "invalidate") {
            print(number(pc::container_invalidate_code_signing_cache(&error) ? 1 : error));
        } else if (f == "migrate") {
            print(number(pc::container_perform_data_migration(&error) ? 1 : error));
        } else {
            std::fprintf(stderr, "hollet-probe: no call %s\n", f.c_str());
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "send" && argc > 2) return send(argc - 2, argv + 2);
    if (mode == "send-parallel" && argc == 4) return sendParallel(std::atoi(argv[2]), argv[3]);
    if (mode == "send-one-way" && argc == 4) return sendOneWay(argv[2], argv[3]);
    if (mode == "upcall" && argc == 3) return upcall(argv[2]);
    if (mode == "call" && argc > 2) return call(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr, "usage: hollet-probe send|send-parallel|send-one-way|upcall|call ...\n");
    return 2;
}
