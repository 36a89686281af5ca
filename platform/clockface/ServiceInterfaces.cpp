/*
 * Describes the clock-face daemon's message interfaces and converts the values their messages
 * carry. Each interface function builds its description on the first call and returns the same
 * object afterwards. The descriptions fix the selector, the kind of each argument, the classes an
 * archive may name and whether a call is one-way. The helpers at the end work mostly in pairs,
 * turning sequence numbers, UUID lists and faces into values and back, with null standing for an
 * absent number or UUID.
 */
#include "platform/clockface/ServiceInterfaces.h"

#include "common/archive/ClassNames.h"
#include "platform/clockface/Complications.h"

namespace platform::clockface {

namespace {

using ipc::ArgumentKind;
using ipc::CallStyle;
using ipc::Presence;
using ipc::ProxyArgument;

std::vector<std::string> names(const common::archive::ClassSet& classes) { return {classes.begin(), classes.end()}; }

// The classes an archive may name: the object's own and the value classes its contents use.
ProxyArgument archived(const common::archive::ClassSet& classes) {
    // The value classes are added to the object's own because a face, configuration or template
    // contains ordinary values too, and an archive naming a class outside the list would not match
    // the declared argument.
    common::archive::ClassSet all = common::archive::valueClasses();
    all.insert(classes.begin(), classes.end());
    return ProxyArgument(ArgumentKind::Archived, names(all));
}
const ProxyArgument kUuid{ArgumentKind::Uuid};
const ProxyArgument kOptionalUuid{ArgumentKind::Uuid, Presence::Optional};
const ProxyArgument kSequence{ArgumentKind::Integer};
const ProxyArgument kOptionalSequence{ArgumentKind::Integer, Presence::Optional};

}  // namespace

// The arguments are listed in the order of the selector's colons, so "addFace:forUUID:" has an
// archived face and then a UUID. A new method needs both kept in step. The selected face may be
// null, which is why it uses the optional UUID, while methods that act on one face require theirs.
const ipc::ProxyInterface& collectionServerInterface() {
    static const ipc::ProxyInterface interface(
        "YTKCollectionServer",
        {
            {"registerForCollectionIdentifier:deviceUUID:withSeqId:", {{ArgumentKind::String}, kOptionalUuid, kOptionalSequence}, CallStyle::OneWay},
            {"setSelectedFaceUUID:", {kOptionalUuid}, CallStyle::OneWay},
            {"setOrderedFaceUUIDs:", {{ArgumentKind::Array}}, CallStyle::OneWay},
            {"updateFaceForUUID:withConfiguration:", {kUuid, archived(configurationArchiveClasses())}, CallStyle::OneWay},
            {"updateFaceForUUID:withResourceDirectory:", {kUuid, {ArgumentKind::Any}}, CallStyle::OneWay},
            {"upgradeFace:forUUID:", {archived(faceArchiveClasses()), kUuid}, CallStyle::OneWay},
            {"addFace:forUUID:", {archived(faceArchiveClasses()), kUuid}, CallStyle::OneWay},
            {"removeFaceForUUID:", {kUuid}, CallStyle::OneWay},
            {"resetCollection", {}, CallStyle::OneWay},
            {"flushUpdatesWithIdentifier:", {{ArgumentKind::Any}}, CallStyle::OneWay},
        });
    return interface;
}

// These calls mostly mirror the server's with a sequence number added. Selectors ending in
// "completion:" do not list the completion among the arguments and are not marked one-way: the
// full load has five colons but four arguments. Spelling is part of a selector, so "seqID:" in the
// upgrade call must stay different from "seqId:" elsewhere.
const ipc::ProxyInterface& collectionClientInterface() {
    static const ipc::ProxyInterface interface(
        "YTKCollectionClient",
        {
            {"loadFullCollectionWithOrderedUUIDs:selectedUUID:facesByUUID:seqId:completion:",
             {{ArgumentKind::Array}, kOptionalUuid, {ArgumentKind::Dictionary}, kSequence}},
            {"updateSelectedFaceUUID:seqId:", {kOptionalUuid, kSequence}, CallStyle::OneWay},
            {"updateOrderedFaceUUIDs:seqId:", {{ArgumentKind::Array}, kSequence}, CallStyle::OneWay},
            {"updateFaceForUUID:withConfiguration:seqId:", {kUuid, archived(configurationArchiveClasses()), kSequence}, CallStyle::OneWay},
            {"updateFaceForUUID:withResourceDirectory:seqId:completion:",
             {kUuid, ProxyArgument(ArgumentKind::String, Presence::Optional), kSequence}},
            {"upgradeFace:forUUID:seqID:", {archived(faceArchiveClasses()), kUuid, kSequence}, CallStyle::OneWay},
            {"addFace:forUUID:seqId:", {archived(faceArchiveClasses()), kUuid, kSequence}, CallStyle::OneWay},
            {"removeFaceForUUID:seqId:completion:", {kUuid, kSequence}},
            {"resetClientCollection", {}, CallStyle::OneWay},
            {"flushCompleteForIdentifier:", {{ArgumentKind::Any}}, CallStyle::OneWay},
        });
    return interface;
}

// Registration has the same selector and arguments as on the collection server, so a change to one
// probably concerns the other. Templates are addressed by client identifier and family together,
// but removal names the client alone.
const ipc::ProxyInterface& complicationStoreServerInterface() {
    static const ipc::ProxyInterface interface(
        "YTKComplicationStoreServer",
        {
            {"registerForCollectionIdentifier:deviceUUID:withSeqId:", {{ArgumentKind::String}, kOptionalUuid, kOptionalSequence}, CallStyle::OneWay},
            {"updateLocalizableSampleDataTemplate:forClientIdentifier:family:",
             {archived(templateArchiveClasses()), {ArgumentKind::String}, {ArgumentKind::Integer}}, CallStyle::OneWay},
            {"removeComplicationForClientIdentifier:", {{ArgumentKind::String}}, CallStyle::OneWay},
        });
    return interface;
}

// The full load carries its templates in one plain dictionary, whereas a single update carries an
// archive limited to the template classes. Each call ends with a required sequence number.
const ipc::ProxyInterface& complicationStoreClientInterface() {
    static const ipc::ProxyInterface interface(
        "YTKComplicationStoreClient",
        {
            {"loadFullCollectionWithLocalizableSampleTemplates:seqId:", {{ArgumentKind::Dictionary}, kSequence}, CallStyle::OneWay},
            {"updateLocalizableSampleTemplate:forClientIdentifier:family:seqId:",
             {archived(templateArchiveClasses()), {ArgumentKind::String}, {ArgumentKind::Integer}, kSequence}, CallStyle::OneWay},
            {"removeComplicationForClientIdentifier:seqId:", {{ArgumentKind::String}, kSequence}, CallStyle::OneWay},
        });
    return interface;
}

const ipc::ProxyInterface& companionRelayServerInterface() {
    static const ipc::ProxyInterface interface(
        "YTKCompanionRelayServer",
        {
            {"notifyMemoryRemotelyViewedWithCollectionIdentifier:", {{ArgumentKind::String}}, CallStyle::OneWay},
            {"fileUpnextBugrelWithDiagnosticLogs:", {{ArgumentKind::Any}}, CallStyle::OneWay},
        });
    return interface;
}

// The last three entries are the ones that answer. The first of them has one colon and an empty
// argument list, because its single parameter is the completion itself.
const ipc::ProxyInterface& faceSnapshotServerInterface() {
    static const ipc::ProxyInterface interface(
        "YTKFaceSnapshotServer",
        {
            {"registerForUpdates", {}, CallStyle::OneWay},
            {"updateAllSnapshots", {}, CallStyle::OneWay},
            {"createFaceForPerformanceTesting:", {{ArgumentKind::Integer}}, CallStyle::OneWay},
            {"requestSnapshotOfFace:", {archived(faceArchiveClasses())}, CallStyle::OneWay},
            {"performAfterCompletingCurrentlyPendingSnapshots:", {}},
            {"snapshotFace:options:completion:", {archived(faceArchiveClasses()), {ArgumentKind::Dictionary}}},
            {"snapshotLibrarySelectedFaceForDeviceUUID:options:completion:", {kOptionalUuid, {ArgumentKind::Dictionary}}},
        });
    return interface;
}

const ipc::ProxyInterface& faceSnapshotClientInterface() {
    static const ipc::ProxyInterface interface("YTKFaceSnapshotClient",
                                               {{"faceSnapshotChangedForKey:", {{ArgumentKind::String}}, CallStyle::OneWay}});
    return interface;
}

// Containers are checked all the way down, so one null inside a nested array refuses the whole
// value, while an empty array or dictionary passes. Types outside the list fall to the default and
// are refused.
bool isPropertyList(const common::Value& value) {
    using Type = common::Value::Type;
    switch (value.type()) {
    case Type::Bool:
    case Type::Integer:
    case Type::Real:
    case Type::Date:
    case Type::Data:
    case Type::String: return true;
    case Type::Array:
        for (const common::Value& element : *value.array())
            if (!isPropertyList(element)) return false;
        return true;
    case Type::Dictionary:
        for (const auto& [key, element] : *value.dictionary())
            if (!isPropertyList(element)) return false;
        return true;
    default: return false;
    }
}

// An absent number becomes null and not 0, so that 0 remains usable as a sequence number;
// sequenceFrom reads both back.
common::Value sequenceValue(std::optional<std::uint32_t> seqId) {
    return seqId ? common::Value::uint32(*seqId) : common::Value();
}

common::Result<std::optional<std::uint32_t>> sequenceFrom(const common::Value& value) {
    if (value.isNull()) return std::optional<std::uint32_t>();
    // The number is read as 64 bits and checked before narrowing. 4294967295 passes, but
    // 4294967296 fails instead of wrapping to 0.
    auto n = value.asUInt64();
    if (!n || *n > UINT32_MAX) return common::fail(common::PlatformError::Malformed, "a sequence identifier is not a 32-bit number");
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

common::Value uuidValue(const std::optional<common::Uuid>& uuid) { return uuid ? common::Value(*uuid) : common::Value(); }

// Order and duplicates are kept, since the array also carries the order of the faces.
common::Value uuidArrayValue(const std::vector<common::Uuid>& uuids) {
    common::Array out;
    for (const common::Uuid& u : uuids) out.emplace_back(u);
    return common::Value(std::move(out));
}

// One element that is not a UUID fails the whole list, because dropping it would silently change
// the order being sent. An empty array gives an empty list, which callers must tell apart from
// none.
std::optional<std::vector<common::Uuid>> uuidArrayFrom(const common::Value& value) {
    const common::Array* array = value.array();
    if (!array) return std::nullopt;
    std::vector<common::Uuid> out;
    for (const common::Value& v : *array) {
        auto u = v.asUuid();
        if (!u) return std::nullopt;
        out.push_back(*u);
    }
    return out;
}

// A face that cannot be archived is left out and the rest are still sent, so the result may have
// fewer entries than the map.
common::Value facesValue(const std::map<common::Uuid, Face>& faces) {
    common::Dictionary out;
    for (const auto& [uuid, face] : faces)
        if (auto archive = archiveFace(face)) out[uuid.string()] = std::move(*archive);
    return common::Value(std::move(out));
}

// Unlike uuidArrayFrom, this skips what it cannot read: a bad key or archive costs one face, and a
// value that is no dictionary gives an empty map. Unarchiving is done without asking for
// migration, so faces of retired styles are dropped as well.
std::map<common::Uuid, Face> facesFrom(const common::Value& value) {
    std::map<common::Uuid, Face> out;
    if (const common::Dictionary* faces = value.dictionary())
        for (const auto& [text, archive] : *faces) {
            auto uuid = common::Uuid::parse(text);
            auto face = uuid ? unarchiveFace(archive) : common::Result<Face>(common::fail(common::PlatformError::Malformed, "key"));
            // The key is known to have parsed here, because a failed parse gives a failed face. If
            // two key texts parse to the same UUID, emplace keeps the first.
            if (face) out.emplace(*uuid, std::move(*face));
        }
    return out;
}

}  // namespace platform::clockface
