// wrist-clockface: a client of the clock-face services for people and tests. It connects to
// the collection, complication-store, companion-relay or face snapshot service, reads one
// command a line on standard input, and writes every call the service makes back (and every
// answer) as one JSON object a line on standard output.
//
//   wrist-clockface collections
//     register <collection> <device UUID|-> <sequence|->   select <UUID|->   order <UUID,...|->
//     add <UUID> <style> [resource folder]   configure <UUID> <style> <edit mode> <JSON value>
//     resources <UUID> <folder|-> [fd]   upgrade <UUID> <style>   remove <UUID>   reset
//     flush <identifier>   hold-acks   release-acks   quit
//   wrist-clockface complications
//     register <collection> <device UUID|-> <sequence|->   update <client> <family> <text>
//     remove <client>   quit
//   wrist-clockface relay
//     viewed <collection identifier>   bugrel <JSON value>   quit
//   wrist-clockface snapshots
//     register   update-all   request <style>   key <style>   perform-after   snapshot <style>
//     library-snapshot <device UUID|->   performance <style>   quit
// A first line "go" (the test kit's signal that the client's entitlements are recorded) is
// waited for before connecting.

#include <fcntl.h>

#include <cstdio>
#include <iostream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/Complications.h"
#include "platform/clockface/ServiceInterfaces.h"
#include "platform/clockface/SnapshotContext.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/ipc/ProxyConnection.h"

namespace {

namespace clockface = platform::clockface;
using common::Value;

std::mutex outputMutex;

void emit(Value event) {
    auto json = common::plist::writeJson(event, {.dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true});
    std::lock_guard lock(outputMutex);
    std::cout << (json ? *json : std::string("{\"event\":\"unprintable\"}")) << std::endl;
}

Value event(const char* name, common::Dictionary fields = {}) {
    fields["event"] = name;
    return Value(std::move(fields));
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Value uuidOrNull(const std::string& word) {
    if (word == "-") return Value();
    auto uuid = common::Uuid::parse(word);
    return uuid ? Value(*uuid) : Value(word);
}

Value sequenceOrNull(const std::string& word) {
    if (word == "-") return Value();
    return Value::uint32(static_cast<std::uint32_t>(std::stoul(word)));
}

Value faceSummary(const clockface::Face& face) {
    Value summary(common::Dictionary{{"style", Value::int64(face.faceStyle())}, {"configuration", face.configuration().toValue()}});
    if (face.resourceDirectory()) summary.set("resourceDirectory", *face.resourceDirectory());
    return summary;
}

std::optional<clockface::Face> faceOfStyle(const std::string& style) {
    return clockface::Face::defaultFaceOfStyle(static_cast<std::int32_t>(std::stol(style)), clockface::currentDevice());
}

// Acknowledgements the service waits for; held back on request.
struct Acknowledgements {
    std::mutex mutex;
    bool hold = false;
    std::vector<common::Completion<Value>> held;

    void answer(common::Completion<Value> reply) {
        std::unique_lock lock(mutex);
        if (hold) return held.push_back(std::move(reply));
        lock.unlock();
        std::move(reply)(Value(true));
    }
    void release() {
        std::vector<common::Completion<Value>> replies;
        {
            std::lock_guard lock(mutex);
            hold = false;
            replies = std::move(held);
            held.clear();
        }
        for (auto& reply : replies) std::move(reply)(Value(true));
    }
};

std::shared_ptr<platform::ipc::ExportedObject> collectionObserver(Acknowledgements& acks) {
    using platform::ipc::ProxyCall;
    auto object = std::make_shared<platform::ipc::ExportedObject>(clockface::collectionClientInterface());
    object->on("loadFullCollectionWithOrderedUUIDs:selectedUUID:facesByUUID:seqId:completion:",
               [&acks](const ProxyCall&, common::Array a, common::Completion<Value> reply) {
        common::Dictionary faces;
        for (const auto& [uuid, face] : clockface::facesFrom(a[2])) faces[uuid.string()] = faceSummary(face);
        emit(event("load", {{"orderedUUIDs", a[0]}, {"selectedUUID", a[1]}, {"faces", Value(std::move(faces))}, {"seqId", a[3]}}));
        acks.answer(std::move(reply));
    });
    object->on("updateSelectedFaceUUID:seqId:", [](const ProxyCall&, common::Array a, common::Completion<Value>) {
        emit(event("select", {{"uuid", a[0]}, {"seqId", a[1]}}));
    });
    object->on("updateOrderedFaceUUIDs:seqId:", [](const ProxyCall&, common::Array a, common::Completion<Value>) {
        emit(event("order", {{"uuids", a[0]}, {"seqId", a[1]}}));
    });
    object->on("updateFaceForUUID:withConfiguration:seqId:", [](const ProxyCall&, common::Array a, common::Completion<Value>) {
        auto configuration = clockface::unarchiveConfiguration(a[1]);
        emit(event("configure", {{"uuid", a[0]}, {"configuration", configuration ? configuration->toValue() : Value()}, {"seqId", a[2]}}));
    });
    object->on("updateFaceForUUID:withResourceDirectory:seqId:completion:",
               [&acks](const ProxyCall&, common::Array a, common::Completion<Value> reply) {
        emit(event("resources", {{"uuid", a[0]}, {"directory", a[1]}, {"seqId", a[2]}}));
        acks.answer(std::move(reply));
    });
    object->on("upgradeFace:forUUID:seqID:", [](const ProxyCall&, common::Array a, common::Completion<Value>) {
        auto face = clockface::unarchiveFace(a[0]);
        emit(event("upgrade", {{"uuid", a[1]}, {"face", face ? faceSummary(*face) : Value()}, {"seqId", a[2]}}));
    });
    object->on("addFace:forUUID:seqId:", [](const ProxyCall&, common::Array a, common::Completion<Value>) {
        auto face = clockface::unarchiveFace(a[0]);
        emit(event("add", {{"uuid", a[1]}, {"face", face ? faceSummary(*face) : Value()}, {"seqId", a[2]}}));
    });
    object->on("removeFaceForUUID:seqId:completion:", [&acks](const ProxyCall&, common::Array a, common::Completion<Value> reply) {
        emit(event("remove", {{"uuid", a[0]}, {"seqId", a[1]}}));
        acks.answer(std::move(reply));
    });
    object->on("resetClientCollection", [](const ProxyCall&, common::Array, common::Completion<Value>) { emit(event("reset")); });
    object->on("flushCompleteForIdentifier:", [](const ProxyCall&, common::Array a, common::Completion<Value>) {
        emit(event("flushed", {{"identifier", a[0]}}));
    });
    return object;
}

std::shared_ptr<platform::ipc::ExportedObject> complicationObserver() {
    using platform::ipc::ProxyCall;
    auto text = [](const clockface::ComplicationTemplate& sample) {
        auto it = sample.contents().find("text");
        return it == sample.contents().end() ? Value() : it->second;
    };
    auto object = std::make_shared<platform::ipc::ExportedObject>(clockface::complicationStoreClientInterface());
    object->on("loadFullCollectionWithLocalizableSampleTemplates:seqId:", [text](const ProxyCall&, common::Array a, common::Completion<Value>) {
        common::Dictionary clients;
        if (const common::Dictionary* all = a[0].dictionary())
            for (const auto& [client, archive] : *all) {
                common::Dictionary families;
                if (auto data = clockface::unarchiveSampleData(archive))
                    for (std::int64_t family : data->supportedFamilies())
                        if (const auto* sample = data->templateForFamily(family)) families[std::to_string(family)] = text(*sample);
                clients[client] = Value(std::move(families));
            }
        emit(event("load", {{"clients", Value(std::move(clients))}, {"seqId", a[1]}}));
    });
    object->on("updateLocalizableSampleTemplate:forClientIdentifier:family:seqId:",
               [text](const ProxyCall&, common::Array a, common::Completion<Value>) {
        auto sample = clockface::unarchiveTemplate(a[0]);
        emit(event("update", {{"client", a[1]}, {"family", a[2]}, {"text", sample ? text(*sample) : Value()}, {"seqId", a[3]}}));
    });
    object->on("removeComplicationForClientIdentifier:seqId:", [](const ProxyCall&, common::Array a, common::Completion<Value>) {
        emit(event("remove", {{"client", a[0]}, {"seqId", a[1]}}));
    });
    return object;
}

std::optional<common::Array> collectionRequest(const std::vector<std::string>& w, std::string& selector, Acknowledgements& acks) {
    const std::string& command = w[0];
    if (command == "register" && w.size() == 4) {
        selector = "registerForCollectionIdentifier:deviceUUID:withSeqId:";
        return common::Array{Value(w[1]), uuidOrNull(w[2]), sequenceOrNull(w[3])};
    }
    if (command == "select" && w.size() == 2) {
        selector = "setSelectedFaceUUID:";
        return common::Array{uuidOrNull(w[1])};
    }
    if (command == "order" && w.size() == 2) {
        selector = "setOrderedFaceUUIDs:";
        common::Array uuids;
        std::istringstream list(w[1] == "-" ? std::string() : w[1]);
        for (std::string item; std::getline(list, item, ',');) uuids.push_back(uuidOrNull(item));
        return common::Array{Value(std::move(uuids))};
    }
    if ((command == "add" || command == "upgrade") && w.size() >= 3) {
        auto face = faceOfStyle(w[2]);
        if (!face) return std::nullopt;
        if (w.size() == 4) face->setResourceDirectory(w[3]);
        auto archive = clockface::archiveFace(*face);
        if (!archive) return std::nullopt;
        selector = command == "add" ? "addFace:forUUID:" : "upgradeFace:forUUID:";
        return common::Array{*archive, uuidOrNull(w[1])};
    }
    if (command == "configure" && w.size() == 5) {
        auto face = faceOfStyle(w[2]);
        auto value = common::plist::readJson(w[4]);
        if (!face || !value) return std::nullopt;
        face->selectOption(w[3], *value);
        auto archive = clockface::archiveConfiguration(face->configuration());
        if (!archive) return std::nullopt;
        selector = "updateFaceForUUID:withConfiguration:";
        return common::Array{uuidOrNull(w[1]), *archive};
    }
    if (command == "resources" && (w.size() == 3 || w.size() == 4)) {
        selector = "updateFaceForUUID:withResourceDirectory:";
        Value directory = w[2] == "-" ? Value() : Value(w[2]);
        if (w.size() == 4 && w[3] == "fd") {
            auto folder = common::fs::openBeneath(w[2], O_RDONLY | O_DIRECTORY);
            if (!folder) return std::nullopt;
            directory = platform::ipc::FileDescriptor::value(std::move(*folder));
        }
        return common::Array{uuidOrNull(w[1]), directory};
    }
    if (command == "remove" && w.size() == 2) {
        selector = "removeFaceForUUID:";
        return common::Array{uuidOrNull(w[1])};
    }
    if (command == "reset") {
        selector = "resetCollection";
        return common::Array{};
    }
    if (command == "flush" && w.size() == 2) {
        selector = "flushUpdatesWithIdentifier:";
        return common::Array{Value(w[1])};
    }
    if (command == "hold-acks") {
        std::lock_guard lock(acks.mutex);
        acks.hold = true;
        return common::Array{};
    }
    if (command == "release-acks") {
        acks.release();
        return common::Array{};
    }
    return std::nullopt;
}

std::optional<common::Array> complicationRequest(const std::vector<std::string>& w, std::string& selector) {
    if (w[0] == "register" && w.size() == 4) {
        selector = "registerForCollectionIdentifier:deviceUUID:withSeqId:";
        return common::Array{Value(w[1]), uuidOrNull(w[2]), sequenceOrNull(w[3])};
    }
    if (w[0] == "update" && w.size() == 4) {
        auto archive = clockface::archiveTemplate(clockface::ComplicationTemplate(common::Dictionary{{"text", w[3]}}));
        if (!archive) return std::nullopt;
        selector = "updateLocalizableSampleDataTemplate:forClientIdentifier:family:";
        return common::Array{*archive, Value(w[1]), Value::int64(std::stoll(w[2]))};
    }
    if (w[0] == "remove" && w.size() == 2) {
        selector = "removeComplicationForClientIdentifier:";
        return common::Array{Value(w[1])};
    }
    return std::nullopt;
}

std::optional<common::Array> relayRequest(const std::vector<std::string>& w, const std::string& line, std::string& selector) {
    if (w[0] == "viewed" && w.size() == 2) {
        selector = "notifyMemoryRemotelyViewedWithCollectionIdentifier:";
        return common::Array{Value(w[1])};
    }
    if (w[0] == "bugrel" && w.size() >= 2) {
        auto value = common::plist::readJson(line.substr(line.find(w[1])));
        if (!value) return std::nullopt;
        selector = "fileUpnextBugrelWithDiagnosticLogs:";
        return common::Array{std::move(*value)};
    }
    return std::nullopt;
}

std::shared_ptr<platform::ipc::ExportedObject> snapshotObserver() {
    auto object = std::make_shared<platform::ipc::ExportedObject>(clockface::faceSnapshotClientInterface());
    object->on("faceSnapshotChangedForKey:", [](const platform::ipc::ProxyCall&, common::Array a, common::Completion<Value>) {
        emit(event("changed", {{"key", a[0]}}));
    });
    return object;
}

// Answers print as {"event": "answer", "command": ..., "value": ...}.
std::optional<common::Array> snapshotRequest(const std::vector<std::string>& w, std::string& selector) {
    const std::string& command = w[0];
    if (command == "register" || command == "update-all" || command == "perform-after") {
        selector = command == "register" ? "registerForUpdates" : command == "update-all" ? "updateAllSnapshots"
                                                                                         : "performAfterCompletingCurrentlyPendingSnapshots:";
        return common::Array{};
    }
    if (command == "performance" && w.size() == 2) {
        selector = "createFaceForPerformanceTesting:";
        return common::Array{Value::int64(std::stol(w[1]))};
    }
    if (command == "library-snapshot" && w.size() == 2) {
        selector = "snapshotLibrarySelectedFaceForDeviceUUID:options:completion:";
        return common::Array{uuidOrNull(w[1]), Value(common::Dictionary{{std::string(clockface::kSnapshotUIOnlyKey), true}})};
    }
    if ((command == "request" || command == "key" || command == "snapshot") && w.size() == 2) {
        auto face = faceOfStyle(w[1]);
        if (!face) return std::nullopt;
        if (command == "key") {
            emit(event("key", {{"style", Value::int64(face->faceStyle())}, {"key", clockface::dailySnapshotKey(*face)}}));
            return common::Array{};
        }
        auto archive = clockface::archiveFace(*face);
        if (!archive) return std::nullopt;
        selector = command == "request" ? "requestSnapshotOfFace:" : "snapshotFace:options:completion:";
        if (command == "request") return common::Array{*archive};
        return common::Array{*archive, Value(common::Dictionary{{std::string(clockface::kSnapshotUIOnlyKey), true}})};
    }
    return std::nullopt;
}

const platform::ipc::ProxyInterface& serverInterface(const std::string& service) {
    if (service == "collections") return clockface::collectionServerInterface();
    if (service == "complications") return clockface::complicationStoreServerInterface();
    if (service == "snapshots") return clockface::faceSnapshotServerInterface();
    return clockface::companionRelayServerInterface();
}

std::string_view serviceName(const std::string& service) {
    if (service == "collections") return clockface::kCollectionMachService;
    if (service == "complications") return clockface::kComplicationStoreMachService;
    if (service == "snapshots") return clockface::kFaceSnapshotMachService;
    return clockface::kCompanionRelayMachService;
}

}  // namespace

int main(int argc, char** argv) {
    std::string service = argc == 2 ? argv[1] : "";
    if (service != "collections" && service != "complications" && service != "relay" && service != "snapshots") {
        std::fprintf(stderr, "usage: wrist-clockface collections|complications|relay|snapshots < commands\n");
        return 64;
    }
    const bool collections = service == "collections";
    Acknowledgements acks;
    auto connection = platform::ipc::Connection::toService(std::string(serviceName(service)));
    platform::ipc::ProxyConnection proxy(connection);
    if (collections) proxy.setExportedObject(collectionObserver(acks));
    else if (service == "complications") proxy.setExportedObject(complicationObserver());
    else if (service == "snapshots") proxy.setExportedObject(snapshotObserver());
    proxy.setRemoteInterface(serverInterface(service));
    proxy.setInvalidationHandler([] { emit(event("invalidated")); });
    proxy.setInterruptionHandler([] { emit(event("interrupted")); });
    std::optional<std::string> first;
    if (std::string line; std::getline(std::cin, line) && line != "go") first = line;
    proxy.activate();
    auto next = [&](std::string& line) {
        if (!first) return static_cast<bool>(std::getline(std::cin, line));
        line = *first;
        first.reset();
        return true;
    };
    for (std::string line; next(line);) {
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "quit") break;
        std::string selector;
        auto arguments = collections                  ? collectionRequest(w, selector, acks)
                         : service == "complications" ? complicationRequest(w, selector)
                         : service == "snapshots"     ? snapshotRequest(w, selector)
                                                      : relayRequest(w, line, selector);
        if (!arguments) {
            emit(event("error", {{"command", line}}));
            continue;
        }
        if (!selector.empty())
            proxy.remoteProxy().call(selector, std::move(*arguments), [line](Value answer) {
                emit(event("answer", {{"command", line}, {"value", answer}}));
            }, [](common::Error) {});
        emit(event("sent", {{"command", line}}));
    }
    // What was sent goes out before the connection ends.
    std::promise<void> drained;
    connection.barrier([&drained] { drained.set_value(); });
    drained.get_future().wait();
    return 0;
}
