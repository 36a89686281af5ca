#pragma once
// The wire of the companion-sync framework: what two services of one channel (the wrist's and
// the phone's) send each other, each a data message of the paired-device link holding a binary
// property list dictionary. The rules the messages follow are in this folder's README.

#include <cstdint>
#include <string_view>

namespace platform::companionsync::wire {

// Every message: its kind, and the session it belongs to (none for out-of-band data).
inline constexpr std::string_view kKind = "SYKind";
inline constexpr std::string_view kSession = "SYSession";

enum class Kind : std::int64_t {
    StartSession = 1,   // sender -> receiver: kIsReset, kProtocolVersion, kMetadata, kPriority, kCanRestart, kOptions
    StartReply = 2,     // receiver -> sender: kAccepted, kMetadata, kProtocolVersion, kCanRestart, kDeclinesChanges, or kError
    Changes = 3,        // sender -> receiver: kRound, kIndex, kChanges (a batch, applied as one)
    ChangesReply = 4,   // receiver -> sender: kRound, kIndex, kAccepted, kDeclined
    EndSession = 5,     // either side: kError when it failed, kCancelled when it was cancelled
    RequestReset = 6,   // a non-master asks the master for a reset session
    Data = 7,           // out of band: kIdentifier, kData
    DataReply = 8,      // kIdentifier, kAccepted
    RestartSession = 9, // either side: kRound, the round that starts again from the first change
    RequestSession = 10, // either side: kIsReset, asks the other side for a sending session of its own
};

inline constexpr std::string_view kIsReset = "SYIsReset";
inline constexpr std::string_view kProtocolVersion = "SYProtocolVersion";
inline constexpr std::string_view kMetadata = "SYMetadata";
inline constexpr std::string_view kPriority = "SYPriority";
inline constexpr std::string_view kAccepted = "SYAccepted";
// An error in the common property-list form ({"Domain", "Code", "Details"}).
inline constexpr std::string_view kError = "SYError";
inline constexpr std::string_view kCancelled = "SYCancelled";
inline constexpr std::string_view kIndex = "SYIndex";
// An array of {kChangeType: 1 add, 2 modify, 3 delete; kChangeData: the serializer's bytes, or
// kDeletedSyncId}.
inline constexpr std::string_view kChanges = "SYChanges";
inline constexpr std::string_view kChangeType = "SYChangeType";
inline constexpr std::string_view kChangeData = "SYChangeData";
// In place of kChangeData: a deletion marker (DeletedObject) that the serializer wrote no bytes
// for, by its identifier; the receiver gets a DeletedObject without asking its serializer.
inline constexpr std::string_view kDeletedSyncId = "SYDeletedSyncId";
inline constexpr std::string_view kIdentifier = "SYIdentifier";
// Whether the side may start its session again from the first change (absent: it may not).
inline constexpr std::string_view kCanRestart = "SYCanRestart";
// A session's rounds count its restarts; a message of an earlier round is stale.
inline constexpr std::string_view kRound = "SYRound";
inline constexpr std::string_view kData = "SYData";
// The link options the sender's session adds to its messages, so that the receiver knows them.
inline constexpr std::string_view kOptions = "SYOptions";
// The receiver may decline single changes (absent: it may not): the sender then takes a change
// as handed over only once the receiver accepted it.
inline constexpr std::string_view kDeclinesChanges = "SYDeclinesChanges";
// In a changes reply that is not kAccepted: the receiver declined the change, which it neither
// applied nor failed on; the sender hands it again.
inline constexpr std::string_view kDeclined = "SYDeclined";

// The version this library speaks; a session's protocolVersion is the sender's. Peers of an
// earlier version (whose replies carry none) get the serializer's backward-compatible forms.
inline constexpr std::int64_t kProtocolVersionCurrent = 2;
inline constexpr std::int64_t kProtocolVersionFirst = 1;

}  // namespace platform::companionsync::wire
