// The wrist app of the host's tests. It connects to the host and records, one JSON line each,
// its start (arguments and environment) and every call the host makes of it, on standard
// output and in "/private/var/mobile/Library/Logs/WristAppTest/<bundle>.log". Opened by the
// shell it registers as its bundle (WRIST_SHELL_APP) with a client identifier of its own;
// started by a test it takes lines on standard input:
//   register <server> <client> [ExtDidBeginUsing 0|1] [3cbtk 0|1]
//   call <selector> <JSON array of arguments>
//   manager-set <JSON array>   (the app-manager service's setActiveComplications:)
//   manager-get                -> "complications <JSON array>" or "complications none"
//   manager-call <selector> <JSON array of arguments>  -> "reply <JSON>" (null for one-way calls;
//                "hex:<digits>" strings are passed as data)
//   raw <channel>              (records "raw" for each data message of the paired-device channel)
//   quit
// Each action it was opened with, or sent while it runs, is recorded ("action") and answered
// with {"received": the context data's size}, except one whose context data reads "silent".

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Source.h"
#include "platform/shell/SceneAction.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "libs/braskapp/MQBraskApplicationManagerConnection.h"
#include "tests/peers/wristapp/WristAppClient.h"

namespace {

constexpr const char* kRecordFolder = "/private/var/mobile/Library/Logs/WristAppTest";

std::string recordName() {
    const char* bundle = std::getenv("WRIST_SHELL_APP");
    return std::string(kRecordFolder) + "/" + (bundle ? bundle : "test-" + std::to_string(::getpid())) + ".log";
}

// Arguments given as JSON: "hex:" strings become data.
common::Value fromJson(const common::Value& value) {
    if (value.string() && value.string()->starts_with("hex:")) {
        const std::string& text = *value.string();
        common::Bytes bytes;
        for (std::size_t i = 4; i + 1 < text.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return common::Value(std::move(bytes));
    }
    if (const common::Array* array = value.array()) {
        common::Array out;
        for (const auto& element : *array) out.push_back(fromJson(element));
        return out;
    }
    return value;
}

common::Value jsonSafe(const common::Value& value) {
    if (value.data()) return common::Value("hex:" + [&] {
        std::string hex;
        char digits[3];
        for (auto byte : *value.data()) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    }());
    if (const common::Array* array = value.array()) {
        common::Array out;
        for (const auto& element : *array) out.push_back(jsonSafe(element));
        return out;
    }
    if (const common::Dictionary* dictionary = value.dictionary()) {
        common::Dictionary out;
        for (const auto& [key, element] : *dictionary) out[key] = jsonSafe(element);
        return out;
    }
    if (value.isNull() || value.isBool() || value.isNumber() || value.isString()) return value;
    return common::Value("(unprintable)");
}

void record(common::Dictionary event) {
    event["pid"] = static_cast<std::int64_t>(::getpid());
    auto line = common::plist::writeJson(jsonSafe(common::Value(std::move(event))));
    if (!line) return;
    std::cout << "event " << *line << std::endl;
    const std::string path = recordName();
    (void)common::fs::makePath(kRecordFolder, 0777);
    if (FILE* file = std::fopen(common::fs::hostPath(path).c_str(), "a")) {
        std::fprintf(file, "%s\n", line->c_str());
        std::fclose(file);
    }
}

// A call of the app-manager service on a connection of its own; its reply printed.
void managerCall(const platform::Queue& queue, const std::string& selector, common::Array arguments) {
    static std::optional<platform::ipc::ProxyConnection> connection;
    if (!connection) {
        auto made = platform::ipc::Connection::toService(std::string(braskapp::kAppManagerServiceName));
        made.setTargetQueue(queue);
        connection.emplace(std::move(made));
        connection->setRemoteInterface(braskapp::applicationManagerServerProtocol());
        auto exported = std::make_shared<platform::ipc::ExportedObject>(braskapp::applicationManagerProtocol());
        exported->on(std::string(braskapp::kManagerReceiveDataSelector),
                     [](const platform::ipc::ProxyCall&, common::Array, common::Completion<common::Value>) {});
        connection->setExportedObject(exported);
        connection->activate();
    }
    const auto* method = braskapp::applicationManagerServerProtocol().method(selector);
    auto print = [](const common::Value& value) {
        auto json = common::plist::writeJson(jsonSafe(value));
        std::cout << "reply " << json.value_or("null") << std::endl;
    };
    const common::Value converted = fromJson(common::Value(std::move(arguments)));
    connection->remoteProxy().call(selector, *converted.array(), print, [](common::Error error) {
        std::cout << "reply {\"error\":" << error.code() << "}" << std::endl;
    });
    if (method && method->style == platform::ipc::CallStyle::OneWay) print(common::Value());
}

// The baseline of the relay: data of a paired-device channel straight to this process, recorded
// as the host's deliveries are.
class RawReceiver final : public platform::companion::ServiceDelegate {
public:
    void incomingData(platform::companion::Service&, const common::Bytes& data, const platform::companion::MessageContext&) override {
        record({{"event", "raw"}, {"arguments", common::Array{common::Value(data)}}});
    }
};

void takeAction(const platform::shell::ReceivedAction& action) {
    record({{"event", "action"}, {"settings", action.settings}, {"token", action.token}});
    const common::Value settings(action.settings);
    const common::Value* context = settings.find("2");
    const common::Value* data = context ? context->find("contextData") : nullptr;
    const std::size_t size = data && data->data() ? data->data()->size() : 0;
    if (action.token.empty() || (data && data->data() && *data->data() == common::Bytes{'s', 'i', 'l', 'e', 'n', 't'})) return;
    auto answered = platform::shell::respondToAction(action.token, common::Dictionary{{"received", static_cast<std::int64_t>(size)}});
    record({{"event", "action-answered"}, {"ok", static_cast<bool>(answered)}});
}

}  // namespace

int main(int argc, char** argv) {
    common::Array arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
    common::Dictionary environment;
    for (const char* name : {"WK_APP_LAUNCHED_BY_BRULIO", "WRIST_SHELL_APP", "WRIST_SHELL_OPEN_ACTIONS"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    record({{"event", "started"}, {"arguments", arguments}, {"environment", environment}});

    for (const auto& action : platform::shell::receivedActions()) takeAction(action);

    const platform::Queue queue = platform::Queue::serial("com.example.wristapp");
    // Opened again while it runs, it gets the new actions from the shell.
    std::optional<platform::shell::ActionListener> actions;
    if (std::getenv("WRIST_SHELL_APP")) {
        auto listening = platform::shell::ActionListener::start(queue, takeAction);
        if (listening) actions = std::move(*listening);
        else record({{"event", "action-listener-failed"}, {"error", listening.error().localizedDescription()}});
    }
    peers::wristapp::WristAppClient client(queue, [](const std::string& selector, const common::Array& args) {
        record({{"event", selector}, {"arguments", args}});
    });
    if (const char* bundle = std::getenv("WRIST_SHELL_APP")) {
        char identifier[32];
        std::snprintf(identifier, sizeof identifier, "%llX", (static_cast<unsigned long long>(::getpid()) << 16) | 1);
        client.registerIdentifiers(bundle, identifier);
    }

    braskapp::MQBraskApplicationManagerConnection manager(queue);
    // Opened by the shell the app has no one on its standard input (/dev/null, which cannot be watched).
    if (std::getenv("WRIST_SHELL_APP")) return platform::runMainLoop();
    std::string pending;
    platform::Source input = platform::Source::read(common::BorrowedFd(0), queue);
    input.setEventHandler([&] {
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            input.cancel();  // no one to talk to (opened by the shell): keep running
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "quit") std::exit(0);
            if (command == "raw") {
                static std::unique_ptr<platform::companion::Service> service;
                static auto receiver = std::make_shared<RawReceiver>();
                std::string channel;
                words >> channel;
                service = platform::companion::Service::create(channel);
                if (auto added = service->addDelegate(receiver, queue); !added)
                    std::cout << "error " << added.error().localizedDescription() << std::endl;
            }
            if (command == "register") {
                std::string server, clientIdentifier;
                int extension = 0, backgroundTasks = -1;
                words >> server >> clientIdentifier >> extension >> backgroundTasks;
                common::Dictionary results;
                if (extension) results["ExtDidBeginUsing"] = true;
                if (backgroundTasks >= 0) results["3cbtk"] = backgroundTasks == 1;
                client.registerIdentifiers(server, clientIdentifier, results);
            } else if (command == "manager-set") {
                std::string json;
                std::getline(words, json);
                auto parsed = common::plist::readJson(json);
                std::vector<std::string> identifiers;
                if (parsed && parsed->array())
                    for (const auto& element : *parsed->array())
                        if (element.string()) identifiers.push_back(*element.string());
                manager.setActiveComplications(identifiers);
            } else if (command == "manager-get") {
                manager.activeComplicationsWithCompletion([](std::optional<std::vector<std::string>> complications) {
                    if (!complications) {
                        std::cout << "complications none" << std::endl;
                        return;
                    }
                    auto json = common::plist::writeJson(common::Value(common::Array(complications->begin(), complications->end())));
                    std::cout << "complications " << json.value_or("?") << std::endl;
                });
                continue;
            } else if (command == "manager-call") {
                std::string selector, json;
                words >> selector;
                std::getline(words, json);
                auto parsed = common::plist::readJson(json.empty() ? "[]" : json);
                managerCall(queue, selector, parsed && parsed->array() ? *parsed->array() : common::Array{});
                continue;
            } else if (command == "call") {
                std::string selector, json;
                words >> selector;
                std::getline(words, json);
                auto parsed = common::plist::readJson(json.empty() ? "[]" : json);
                client.call(selector, parsed && parsed->array() ? *parsed->array() : common::Array{});
            }
            std::cout << "done " << command << std::endl;
        }
    });
    input.activate();
    std::cout << "ready" << std::endl;
    return platform::runMainLoop();
}
