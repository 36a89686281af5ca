/*
 * Gives the daemon's unit tests a temporary device root with a known style table, and the means to
 * watch a store. TimeKitFixture sets the device facts and installs the styles before each test;
 * faceOfStyle and checkoutLibraryStore then build on both. A RecordingObserver turns the store's
 * calls into Heard entries, which a test compares once TimeKitFixture::flush has let the queued
 * calls through. The file helpers take host paths, so device paths go through hostPath first.
 */
#pragma once
// Shared pieces of the clock-face daemon's unit tests: a device root with a chosen style table
// and device facts, faces of those styles, and an observer that records what a store tells it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Processes.h"

namespace tiklotimekitd::testing {

// Styles 1 (Modular, unique colours, two slots), 2 (Simple), 5 and 13 (retired photo styles,
// kept for migration), 7 (single instance), 22 (Photos), 26 (Pride), 30 (internal).
inline constexpr const char* kTestStyles = R"({"Styles": [
  {"Style": 1, "Name": "Modular", "ClassName": "YTKModularFace", "LocalizedNames": {"fr": "Modulaire"},
   "Options": {"10": "white"}, "UniqueOption": "10", "UniqueValues": ["white", "red", "blue"],
   "Slots": [{"Slot": "top", "AllowedTypes": [1, 2, 3], "Default": {"type": 1}}, {"Slot": "bottom", "AllowedTypes": [3, 4]}]},
  {"Style": 2, "Name": "Simple", "ClassName": "YTKSimpleFace", "LocalizedNames": {"fr": "Basique"},
   "Slots": [{"Slot": "corner", "AllowedTypes": [1, 2]}]},
  {"Style": 5, "Name": "Photo", "ClassName": "YTKPhotoFace", "Available": false, "RequiresMigration": true,
   "Slots": [{"Slot": "top", "AllowedTypes": [1, 2, 3]}, {"Slot": "bottom", "AllowedTypes": [1, 2, 3]}]},
  {"Style": 7, "Name": "Astronomy", "ClassName": "YTKAstronomyFace", "Singular": true, "LocalizedNames": {"fr": "Astronomie"}, "Slots": []},
  {"Style": 13, "Name": "Photo Album", "ClassName": "YTKPhotoAlbumFace", "Available": false, "RequiresMigration": true,
   "Slots": [{"Slot": "top", "AllowedTypes": [1, 2, 3]}, {"Slot": "bottom", "AllowedTypes": [1, 2, 3]}]},
  {"Style": 22, "Name": "Photos", "ClassName": "YTKPhotosFace", "LocalizedNames": {"fr": "Photos"}, "Options": {"12": 0},
   "Slots": [{"Slot": "top", "AllowedTypes": [1, 2]}, {"Slot": "bottom", "AllowedTypes": [2]}]},
  {"Style": 26, "Name": "Pride", "ClassName": "YTKPrideFace", "Singular": true, "LocalizedNames": {"fr": "Fierté"}, "Slots": []},
  {"Style": 30, "Name": "Test Pattern", "Internal": true, "Slots": []}],
 "DefaultLibraryFaceStyles": [1, 22, 2], "DefaultLibrarySelectedFace": 1, "PrideFaceAvailable": true})";

// Writes a style table (JSON text, changed by `edit`) into the current root and loads it.
inline void installStyles(const std::string& json = kTestStyles) {
    // Parsing the JSON first makes a mistyped table fail here with the parser's message. The table
    // is then stored as an XML property list, not as the JSON given.
    auto table = common::plist::readJson(json);
    ASSERT_TRUE(table) << table.error().description();
    auto path = common::fs::hostPath(platform::clockface::kFaceStylesPath);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(path, *common::plist::writeXml(*table), 0644));
    // Must follow the write: without the reload, lookups could go on using a table loaded earlier
    // in the process.
    platform::clockface::FaceStyles::reloadForTesting();
}

inline platform::clockface::Face faceOfStyle(std::int32_t style) {
    // The face depends on the style table and the current device, so installStyles and the device
    // facts must come first. An unknown style fails the test and yields an empty Face, so callers
    // need no check of their own.
    auto face = platform::clockface::Face::defaultFaceOfStyle(style, platform::clockface::currentDevice());
    EXPECT_TRUE(face) << "no style " << style;
    return face ? *face : platform::clockface::Face();
}

// A library store from the daemon's coordinator, which keeps its stores for the process (a
// test that needs a store in its own root names a device of its own).
inline std::shared_ptr<YTKDCollectionStore> checkoutLibraryStore(const std::optional<common::Uuid>& device = std::nullopt) {
    // The handler holds a copy of the future that shares its result with this one, so get() below
    // waits for the store handed to the callback.
    platform::testkit::Future<std::shared_ptr<YTKDCollectionStore>> handed;
    YTKDCollectionCoordinator::sharedInstance().checkoutStoreForCollectionIdentifier(
        std::string(platform::clockface::kCollectionIdentifierLibraryFaces), device,
        [handed](std::shared_ptr<YTKDCollectionStore> store) { handed.set(std::move(store)); });
    auto store = handed.get();
    // Null when the wait gave nothing or the coordinator handed out no store; callers have to
    // check.
    return store ? *store : nullptr;
}

inline std::string readText(const std::filesystem::path& path) {
    // A file that can't be read gives the same empty string as an empty file, so test for
    // existence separately where the difference matters.
    auto bytes = common::fs::readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    // Missing parent folders are made first, so a test can name a deep path in a fresh root.
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(common::fs::writeFileAtomically(path, text, 0644));
}

// A device root with the test styles, a customer build and no store demo mode.
class TimeKitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any face is made, since faceOfStyle asks for the current device.
        platform::clockface::setDeviceFactsForTesting({.device = {"Tiklo1,1"}, .buildVersion = "20A100"});
        installStyles();
    }

    std::filesystem::path storeHost(const std::string& identifier = "LibraryFaces",
                                    const std::optional<common::Uuid>& device = std::nullopt) const {
        // Without a device, "LibraryFaces" gives "GlobalStores/LibraryFaces"; with one, the
        // device's UUID comes between, as in "PerDeviceStores/<uuid>/LibraryFaces". Both lie under
        // CollectionStores in the daemon's home folder.
        std::string relative = device ? "PerDeviceStores/" + device->string() + "/" + identifier : "GlobalStores/" + identifier;
        return common::fs::hostPath(std::string(platform::clockface::kHomeDirectory) + "/CollectionStores/" + relative);
    }

    // Waits for the store's queue and then for every observer call queued so far.
    static void flush(YTKDCollectionStore& store) {
        // Blocks the calling thread until the callback runs, so it must not be called from the
        // queue that delivers that callback.
        platform::testkit::Future<void> done;
        store.flushWithObserverCallback([done] { done.set({}); });
        ASSERT_TRUE(done.get());
    }

    // As a member it exists before SetUp runs, which writes the style table into it, and each test
    // gets a root of its own.
    common::testing::TempDeviceRoot root_;
};

// One call an observer heard.
struct Heard {
    std::string what;  // "load", "select", "order", "configure", "resources", "add", "remove", "upgrade", "reset", "suppressed"
    // Stays 0 for "reset", the one call that brings no sequence number.
    SeqId seqId = 0;
    // The face concerned, or the selected face for "load" and "select"; empty when nothing is
    // selected or the call names no face.
    std::optional<common::Uuid> uuid;
    std::vector<common::Uuid> uuids;
    // Filled for "add", "remove" and "upgrade" and 0 for the rest; an "add" that came without a
    // face has -1.
    std::int32_t style = 0;
    // Filled for "resources" and "add" only, and empty there too when the face has no resource
    // directory.
    std::optional<std::string> directory;
    FacesByUUID faces;
};

// Records every call; acknowledges at once unless holding, then on acknowledgeAll().
class RecordingObserver final : public YTKDCollectionStoreSyncObserver {
public:
    // In the order of arrival. No lock guards it, so read it when no call can be under way, for
    // instance after a flush.
    std::vector<Heard> heard;
    bool holdAcknowledgements = false;
    // Acknowledgements kept back while holdAcknowledgements is set; clearing the flag does not
    // release them, only acknowledgeAll does.
    std::vector<Acknowledge> held;

    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const Heard& h : heard) out.push_back(h.what);
        return out;
    }
    void acknowledgeAll() {
        // The list is emptied before any acknowledgement runs, because running one may bring a
        // further call that appends to held, and that would upset a loop over the same vector.
        // Such a new one waits for the next acknowledgeAll. The clear is needed since a moved-from
        // vector has no guaranteed content.
        auto acks = std::move(held);
        held.clear();
        for (Acknowledge& a : acks) std::move(a)();
    }

    void collectionStoreLoadOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid> ordered, std::optional<common::Uuid> selected,
                                         FacesByUUID faces, SeqId seq, Acknowledge ack) override {
        // The values follow the field order of Heard, here and in the methods below, so a new
        // field there belongs at the end. The entry is recorded before the acknowledgement, so
        // whatever the acknowledgement sets off is heard after it.
        heard.push_back({"load", seq, selected, std::move(ordered), 0, std::nullopt, std::move(faces)});
        acknowledge(std::move(ack));
    }
    void collectionStoreDidUpdateSelectedUUID(YTKDCollectionStore&, std::optional<common::Uuid> uuid, SeqId seq) override {
        heard.push_back({"select", seq, uuid, {}, 0, std::nullopt, {}});
    }
    void collectionStoreDidUpdateOrderedUUIDs(YTKDCollectionStore&, std::vector<common::Uuid> ordered, SeqId seq) override {
        heard.push_back({"order", seq, std::nullopt, std::move(ordered), 0, std::nullopt, {}});
    }
    void collectionStoreDidUpdateFaceForUUIDWithConfiguration(YTKDCollectionStore&, common::Uuid uuid,
                                                              platform::clockface::FaceConfiguration, SeqId seq) override {
        // The configuration itself is not kept; a test learns only which face changed and at which
        // sequence number.
        heard.push_back({"configure", seq, uuid, {}, 0, std::nullopt, {}});
    }
    void collectionStoreDidUpdateFaceForUUIDWithResourceDirectory(YTKDCollectionStore&, common::Uuid uuid,
                                                                  std::optional<std::string> directory, SeqId seq, Acknowledge ack) override {
        heard.push_back({"resources", seq, uuid, {}, 0, directory, {}});
        acknowledge(std::move(ack));
    }
    void collectionStoreDidAddFace(YTKDCollectionStore&, std::optional<platform::clockface::Face> face, common::Uuid uuid,
                                   SeqId seq) override {
        // The face is optional, so both values drawn from it need a fallback: -1 for the style and
        // none for the directory.
        Heard h{"add", seq, uuid, {}, face ? face->faceStyle() : -1, face ? face->resourceDirectory() : std::nullopt, {}};
        heard.push_back(std::move(h));
    }
    void collectionStoreDidRemoveFaceOfStyle(YTKDCollectionStore&, std::int32_t style, common::Uuid uuid, SeqId seq, Acknowledge ack) override {
        heard.push_back({"remove", seq, uuid, {}, style, std::nullopt, {}});
        acknowledge(std::move(ack));
    }
    void collectionStoreDidUpgradeFace(YTKDCollectionStore&, platform::clockface::Face face, common::Uuid uuid, SeqId seq) override {
        heard.push_back({"upgrade", seq, uuid, {}, face.faceStyle(), std::nullopt, {}});
    }
    void resetCollectionStore(YTKDCollectionStore&) override { heard.push_back({"reset", 0, std::nullopt, {}, 0, std::nullopt, {}}); }
    void collectionStoreDidSuppressNotificationForSeqId(YTKDCollectionStore&, SeqId seq) override {
        heard.push_back({"suppressed", seq, std::nullopt, {}, 0, std::nullopt, {}});
    }

private:
    void acknowledge(Acknowledge ack) {
        // An acknowledgement is a call-once callback, so it is moved either into held or into its
        // call, never both.
        if (holdAcknowledgements) held.push_back(std::move(ack));
        else std::move(ack)();
    }
};

}  // namespace tiklotimekitd::testing
