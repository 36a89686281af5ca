/*
 * Turns calls on containers into request dictionaries, sends them to the container daemon over IPC
 * and turns the replies into containers, values or error numbers. A request starts in request(),
 * gets its keys and goes out through send(), which blocks for the reply, or sendAsync(), which
 * reports a number later on the global queue. Both take their connection from connection(): the
 * calling thread's own while an HLTConnectionScope lasts, otherwise one shared by the process.
 * Deleting takes two steps in order, staging containers and then emptying the death row. The
 * container_ functions at the end give the same exchanges a C-like form, with optionals and error
 * numbers.
 */
#include "platform/containermanager/ContainerManager.h"

#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"

namespace platform::containermanager {

using common::Result;
using common::Value;

namespace {

// One connection per process. An interrupted one reconnects by itself on the next send; one
// that became invalid (no such service yet, or cancelled) is replaced by the next call.
std::mutex connectionLock;
// Guarded by connectionLock. Empty before the first use and again after the event handler in
// connection() has seen this connection become invalid.
std::optional<ipc::Connection> current;

// A thread's own connection while an HLTConnectionScope lasts; it ends once the scope ended
// and no reply is awaited on it any more.
struct ScopedConnection {
    ipc::Connection connection;
    // Guards awaited and scopeEnded, which change both on the scope's thread and in reply handlers
    // on the global queue.
    std::mutex lock;
    // Counts the replies sendAsync() still waits for. Blocking sends are not counted, as they
    // return before their thread can leave the scope.
    int awaited = 0;
    bool scopeEnded = false;
};
// Null outside a scope. The pointer is shared because reply handlers keep the connection alive
// after the scope has gone; other threads do not see it and use the process's connection.
thread_local std::shared_ptr<ScopedConnection> threadConnection;

// Returns a handle by value, so the caller sends without holding connectionLock and a slow
// blocking request does not stop other threads from getting the connection.
ipc::Connection connection() {
    if (threadConnection) return threadConnection->connection;
    std::lock_guard hold(connectionLock);
    if (current) return *current;
    ipc::Connection made = ipc::Connection::toService(std::string(kServiceName));
    // The handler keeps its own handle to compare with current: a late event of an old connection
    // must not discard the one that has replaced it.
    made.setEventHandler([made](Result<ipc::Message> event) {
        if (event || !event.error().is(common::PlatformError::Invalid)) return;
        std::lock_guard hold(connectionLock);
        if (current && *current == made) current.reset();
    });
    // Activated before it is stored, with the lock held, so no other thread can pick up a
    // connection that is not yet active.
    made.activate();
    current = made;
    return made;
}

Value request(Command command) {
    Value r{common::Dictionary{}};
    r.set(std::string(kCommandKey), Value::uint64(static_cast<std::uint64_t>(command)));
    return r;
}

// The reply's code: ReplyError, or a failure to ask.
common::Error failureOf(std::uint64_t number) {
    // The unsigned number is stored as a signed error code; numberOf() casts it back, so the
    // daemon's number reaches callers of the container_ functions unchanged.
    return common::Error(std::string(kErrorDomain), static_cast<std::int64_t>(number),
                         "holletd answered " + std::to_string(number));
}

// Blocks the calling thread. A failure to deliver comes back with the connection's own error, a
// refusal by the daemon with an error in kErrorDomain, and success with the whole reply body for
// the caller to pick keys from.
Result<Value> send(Value message) {
    TRY_ASSIGN(ipc::Message reply, connection().sendWithReplySync(std::move(message)));
    // A reply without an error number counts as InvalidInput, so a malformed answer is not
    // mistaken for success.
    const std::uint64_t number = reply.body().uint64At(kReplyErrorKey).value_or(code(ResultCode::InvalidInput));
    if (number != code(ResultCode::Success)) return common::fail(failureOf(number));
    return reply.body();
}

// Returns at once; done later gets a bare number on the global queue. That is the daemon's number,
// or the error code of the connection if no reply came, without the domain that would tell the two
// apart.
void sendAsync(Value message, common::OnceCallback<void(std::uint64_t)> done) {
    std::shared_ptr<ScopedConnection> scoped = threadConnection;
    if (scoped) {
        std::lock_guard hold(scoped->lock);
        // Counted before sending, because the reply may be handled on another thread before
        // sendWithReply() returns and would then lower a count not yet raised.
        ++scoped->awaited;
    }
    connection().sendWithReply(std::move(message), Queue::global(),
                               [done = std::move(done), scoped](Result<ipc::Message> reply) mutable {
                                   if (scoped) {
                                       std::unique_lock hold(scoped->lock);
                                       // The last reply after the scope's end closes the
                                       // connection. With two requests open when the scope ends,
                                       // the first reply takes the count from 2 to 1 and leaves it
                                       // open; the second reaches 0 and cancels.
                                       if (--scoped->awaited == 0 && scoped->scopeEnded) scoped->connection.cancel();
                                   }
                                   // Runs after the lock was released at the end of the block
                                   // above, so the callback's own work does not hold up the
                                   // scope's bookkeeping.
                                   std::move(done)(reply ? reply->body().uint64At(kReplyErrorKey).value_or(code(ResultCode::InvalidInput))
                                                         : static_cast<std::uint64_t>(reply.error().code()));
                               });
}

std::uint64_t numberOf(const common::Error& error) { return static_cast<std::uint64_t>(error.code()); }

// Picks the user a request names, by class: bundle containers first, then system ones, and the
// current user for the rest. Requests that name a container must use the same mapping as the one
// that created it.
std::uint64_t userFor(std::uint64_t containerClass) {
    if (isBundleClass(containerClass)) return kBundleUserId;
    if (isSystemClass(containerClass)) return kSystemContainerUserId;
    return kCurrentUserId;
}

// Sets the reference keys of one container (bundle and system containers have users of their
// own, which the daemon holds the reference to).
void addReference(Value& r, const HLTContainer& c) {
    r.set(std::string(kContainerClassKey), Value::uint64(c.containerClass()));
    r.set(std::string(kUserIdKey), Value::uint64(userFor(c.containerClass())));
    r.set(std::string(kUuidKey), Value(c.uuid()));
    r.set(std::string(kIdentifierKey), Value(c.identifier()));
}

Result<HLTContainer> createOrLookup(std::uint64_t containerClass, const std::string& identifier, bool create, bool transient,
                                    bool* existed) {
    // Creating and looking up are one command that differs by a flag, so with create false the
    // daemon is asked not to make a missing container.
    Value r = request(Command::CreateOrLookupContainer);
    r.set(std::string(kContainerClassKey), Value::uint64(containerClass));
    r.set(std::string(kUserIdKey), Value::uint64(userFor(containerClass)));
    r.set(std::string(kIdentifierKey), Value(identifier));
    r.set(std::string(kCreateIfNecessaryKey), Value(create));
    r.set(std::string(kTransientKey), Value(transient));
    TRY_ASSIGN(Value reply, send(std::move(r)));
    // Written just on success; after a failed request the caller's variable keeps its old value. A
    // reply without the flag counts as not having existed.
    if (existed) *existed = reply.boolAt(kReplyExistedKey).value_or(false);
    const Value* uuid = reply.find(kReplyUuidKey);
    // A reply without a path or a UUID still gives a container, with an empty path or a default
    // UUID. The transient flag is the one asked for, not one read from the reply.
    return HLTContainer(identifier, containerClass, std::string(reply.find(kReplyPathKey) ? reply.find(kReplyPathKey)->stringOr("") : ""),
                        uuid && uuid->asUuid() ? *uuid->asUuid() : common::Uuid(), transient);
}

// Stages the containers and empties the death row; `deleted` runs when it is empty.
void stageAndDelete(const std::vector<HLTContainer>& containers, common::Completion<void> deleted) {
    Value r = request(Command::StageContainerForDelete);
    // Parallel arrays: position i in all four describes the same container, so the loop must
    // append to each of them on every pass.
    common::Array classes, uuids, users, identifiers;
    for (const HLTContainer& c : containers) {
        classes.push_back(Value::uint64(c.containerClass()));
        uuids.push_back(Value(c.uuid()));
        users.push_back(Value::uint64(userFor(c.containerClass())));
        identifiers.push_back(Value(c.identifier()));
    }
    r.set(std::string(kContainerClassesArrayKey), Value(std::move(classes)));
    r.set(std::string(kUuidsArrayKey), Value(std::move(uuids)));
    r.set(std::string(kUserIdsArrayKey), Value(std::move(users)));
    r.set(std::string(kIdentifiersArrayKey), Value(std::move(identifiers)));
    // When staging fails, the completion runs here on the calling thread before the function
    // returns, and the death row is not emptied. Otherwise it runs later on the global queue, so
    // callers must cope with both.
    if (auto staged = send(std::move(r)); !staged) return std::move(deleted)(common::fail(staged.error()));
    // This request names no containers: it works on what has been staged, which is why staging
    // must have been answered first.
    sendAsync(request(Command::DeleteContainersOnDeathRow), [deleted = std::move(deleted)](std::uint64_t number) mutable {
        if (number == code(ResultCode::Success)) std::move(deleted)({});
        else std::move(deleted)(common::fail(failureOf(number)));
    });
}

// Sends a command that needs nothing but the container's reference and perhaps a key. Methods with
// further arguments build their request by hand around addReference().
Result<Value> referenceCommand(Command command, const HLTContainer& c, std::optional<std::string> key = std::nullopt) {
    Value r = request(command);
    addReference(r, c);
    if (key) r.set(std::string(kKeyKey), Value(*key));
    return send(std::move(r));
}

}  // namespace

// ---- HLTContainer -------------------------------------------------------------------------

Result<common::Dictionary> HLTContainer::info() const {
    Value r = request(Command::ContainerMetadata);
    addReference(r, *this);
    // Asks for the info dictionary along with the metadata. Callers that need just the path or the
    // transient flag send the same command without this key.
    r.set(std::string(kInfoDictRequestedKey), Value(true));
    TRY_ASSIGN(Value reply, send(std::move(r)));
    const common::Dictionary* info = reply.dictionaryAt(kReplyInfoDictionaryKey);
    // A reply without a dictionary gives an empty one, not an error; infoValueForKey() differs and
    // fails when its value is absent.
    return info ? *info : common::Dictionary{};
}

Result<Value> HLTContainer::infoValueForKey(const std::string& key) const {
    TRY_ASSIGN(Value reply, referenceCommand(Command::InfoValue, *this, key));
    const Value* value = reply.find(kReplyInfoValueKey);
    if (!value) return common::fail(failureOf(kValueNotFoundForKeyError));
    return *value;
}

Result<void> HLTContainer::setInfoValue(const Value& value, const std::string& key) const {
    Value r = request(Command::SetInfoValue);
    addReference(r, *this);
    r.set(std::string(kKeyKey), Value(key));
    // A null value is left out of the request, so the daemon gets the key alone.
    if (!value.isNull()) r.set(std::string(kValueKey), value);
    TRY(send(std::move(r)));
    return {};
}

Result<void> HLTContainer::recreateDefaultStructure() const {
    TRY(referenceCommand(Command::RecreateDefaultStructure, *this));
    return {};
}

Result<void> HLTContainer::regenerateDirectoryUUID() {
    TRY(referenceCommand(Command::RegenerateDirectoryUUID, *this));
    // The path held here may be out of date after the regeneration, so it is asked for again. If
    // this second request fails, the error is returned and path_ stays as it was, although the
    // first one succeeded.
    TRY_ASSIGN(Value reply, referenceCommand(Command::ContainerMetadata, *this));
    if (const std::string* path = reply.stringAt(kReplyPathKey)) path_ = *path;
    return {};
}

Result<std::uint64_t> HLTContainer::diskUsage() const {
    TRY_ASSIGN(Value reply, referenceCommand(Command::DiskUsage, *this));
    return reply.uint64At(kReplyDiskUsageKey).value_or(0);
}

Result<void> HLTContainer::wipeAllMyContainerContent() const {
    // Other classes are refused here without asking the daemon. This check also makes the fixed
    // current user below right, since data containers belong to that user.
    if (!isDataClass(class_)) return common::fail(failureOf(code(ResultCode::InvalidInput)));
    Value r = request(Command::DeleteDataContainerContent);
    r.set(std::string(kContainerClassKey), Value::uint64(class_));
    r.set(std::string(kUserIdKey), Value::uint64(kCurrentUserId));
    r.set(std::string(kIdentifierKey), Value(identifier_));
    TRY(send(std::move(r)));
    return {};
}

void HLTContainer::destroyContainer(common::Completion<void> deleted) const { stageAndDelete({*this}, std::move(deleted)); }

// ---- HLTConnectionScope -------------------------------------------------------------------

HLTConnectionScope::HLTConnectionScope() {
    auto scoped = std::make_shared<ScopedConnection>();
    scoped->connection = ipc::Connection::toService(std::string(kServiceName));
    // Events are ignored: unlike the shared connection, this one is not replaced when it becomes
    // invalid and stays in place until the scope ends.
    scoped->connection.setEventHandler([](Result<ipc::Message>) {});
    scoped->connection.activate();
    // Scopes may nest: the outer connection is kept here and put back by the destructor. It is
    // held as a void pointer because ScopedConnection is local to this source file.
    previous_ = std::static_pointer_cast<void>(threadConnection);
    threadConnection = std::move(scoped);
}

HLTConnectionScope::~HLTConnectionScope() {
    // Takes whatever connection is current on this thread, so a scope must end on the thread that
    // began it, and nested scopes in reverse order.
    std::shared_ptr<ScopedConnection> scoped = std::move(threadConnection);
    threadConnection = std::static_pointer_cast<ScopedConnection>(previous_);
    std::lock_guard hold(scoped->lock);
    scoped->scopeEnded = true;
    // With replies still awaited the connection stays open, and the handler of the last one in
    // sendAsync() cancels it. The lock makes sure that exactly one side sees both conditions met.
    if (scoped->awaited == 0) scoped->connection.cancel();
}

// ---- HLTContainerManager ------------------------------------------------------------------

HLTContainerManager& HLTContainerManager::defaultManager() {
    // Allocated and not deleted, so the manager can still be used while static objects are
    // destroyed at exit.
    static HLTContainerManager* const manager = new HLTContainerManager();  // stateless, for the process
    return *manager;
}

Result<HLTContainer> HLTContainerManager::temporaryContainerWithContentClass(std::uint64_t containerClass,
                                                                            const std::string& identifier, bool* existed) {
    return createOrLookup(containerClass, identifier, true, true, existed);
}

Result<HLTContainer> HLTContainerManager::containerWithIdentifier(std::uint64_t containerClass, const std::string& identifier,
                                                                  bool createIfNecessary, bool* existed) {
    return createOrLookup(containerClass, identifier, createIfNecessary, false, existed);
}

// Asks for the identifiers and UUIDs first, then for each container's metadata, as the list holds
// no paths. Ten containers therefore cost eleven blocking requests.
Result<std::vector<HLTContainer>> HLTContainerManager::containersWithClass(std::uint64_t containerClass) {
    Value r = request(Command::ContainersForUser);
    r.set(std::string(kContainerClassKey), Value::uint64(containerClass));
    r.set(std::string(kUserIdKey), Value::uint64(userFor(containerClass)));
    TRY_ASSIGN(Value reply, send(std::move(r)));
    const common::Array* ids = reply.arrayAt(kReplyIdsArrayKey);
    const common::Array* uuids = reply.arrayAt(kReplyUuidsArrayKey);
    std::vector<HLTContainer> out;
    if (!ids || !uuids) return out;
    // Entries pair up by position, so the loop stops at the shorter array, and a pair with a value
    // of the wrong type is skipped.
    for (std::size_t i = 0; i < ids->size() && i < uuids->size(); ++i) {
        if (!(*ids)[i].string() || !(*uuids)[i].asUuid()) continue;
        HLTContainer partial(*(*ids)[i].string(), containerClass, "", *(*uuids)[i].asUuid(), false);
        // One failed metadata request ends the call with its error and drops the containers
        // gathered so far, for example when one is deleted between the two requests.
        TRY_ASSIGN(Value metadata, referenceCommand(Command::ContainerMetadata, partial));
        out.emplace_back(partial.identifier(), containerClass, std::string(metadata.find(kReplyPathKey) ? metadata.find(kReplyPathKey)->stringOr("") : ""),
                         partial.uuid(), metadata.boolAt(kReplyTransientKey).value_or(false));
    }
    return out;
}

Result<HLTContainer> HLTContainerManager::replaceContainer(const std::optional<HLTContainer>& old, const HLTContainer& temporary,
                                                          common::Completion<void> deleted) {
    Value r = request(Command::ReplaceContainer);
    // Without an old container its four keys are left out, and the request names just the new one.
    if (old) {
        r.set(std::string(kOldContainerUuidKey), Value(old->uuid()));
        r.set(std::string(kOldContainerClassKey), Value::uint64(old->containerClass()));
        r.set(std::string(kOldIdentifierKey), Value(old->identifier()));
        r.set(std::string(kOldContainerUserIdKey), Value::uint64(userFor(old->containerClass())));
    }
    r.set(std::string(kNewContainerUuidKey), Value(temporary.uuid()));
    r.set(std::string(kNewContainerClassKey), Value::uint64(temporary.containerClass()));
    r.set(std::string(kNewIdentifierKey), Value(temporary.identifier()));
    r.set(std::string(kNewContainerUserIdKey), Value::uint64(userFor(temporary.containerClass())));
    if (auto replaced = send(std::move(r)); !replaced) {
        // The failure is reported twice, through the completion and then as the result, so a
        // caller waiting on the completion is not left hanging.
        std::move(deleted)(common::fail(replaced.error()));
        return common::fail(replaced.error());
    }
    // The live container is read before the old content's deletion is asked for: once deletion
    // runs, the replacement has been answered whole, and a daemon lost meanwhile fails only the
    // deletion's completion.
    auto live = createOrLookup(temporary.containerClass(), temporary.identifier(), false, false, nullptr);
    sendAsync(request(Command::DeleteContainersOnDeathRow), [deleted = std::move(deleted)](std::uint64_t number) mutable {
        if (number == code(ResultCode::Success)) std::move(deleted)({});
        else std::move(deleted)(common::fail(failureOf(number)));
    });
    // May hold an error even though the replacement succeeded, if the lookup after it failed; the
    // deletion has been asked for in either case.
    return live;
}

void HLTContainerManager::deleteContainers(const std::vector<HLTContainer>& containers, common::Completion<void> deleted) {
    stageAndDelete(containers, std::move(deleted));
}

// ---- The C library's calls -------------------------------------------------------------------

namespace {

// Turns a reply into an optional and an error number. The member pointer picks the accessor for
// the wanted type, such as &Value::arrayAt; error may be null and is left alone on success.
template <class T>
std::optional<T> answer(Result<Value> reply, std::uint64_t* error, std::string_view key,
                        const T* (Value::*get)(std::string_view) const) {
    if (!reply) {
        if (error) *error = numberOf(reply.error());
        return std::nullopt;
    }
    const T* found = ((*reply).*get)(key);
    if (!found) {
        // The daemon reported success but the accessor found nothing under the key, which callers
        // see as NotFound.
        if (error) *error = code(ResultCode::NotFound);
        return std::nullopt;
    }
    // Copied out, because found points into the reply, which ends with this call.
    return *found;
}

Value identified(Command command, const std::string& identifier) {
    Value r = request(command);
    r.set(std::string(kIdentifierKey), Value(identifier));
    return r;
}

}  // namespace

std::optional<common::Array> container_group_container_identifiers_for_current_user(const std::string& identifier,
                                                                                    std::uint64_t* error) {
    Value r = identified(Command::GroupContainerIdentifiers, identifier);
    r.set(std::string(kUserIdKey), Value::uint64(kCurrentUserId));
    return answer<common::Array>(send(std::move(r)), error, kReplyGroupIdentifiersArrayKey, &Value::arrayAt);
}

std::optional<common::Dictionary> container_create_or_lookup_app_group_paths_for_current_user(const std::string& identifier,
                                                                                             std::uint64_t* error) {
    Value r = identified(Command::GroupContainerPaths, identifier);
    r.set(std::string(kUserIdKey), Value::uint64(kCurrentUserId));
    return answer<common::Dictionary>(send(std::move(r)), error, kReplyGroupContainerDictKey, &Value::dictionaryAt);
}

void container_set_data_protection_for_current_user(std::uint64_t containerClass, const std::string& identifier,
                                                    int protectionClass, bool userContent, bool retryIfLocked,
                                                    common::OnceCallback<void(std::uint64_t)> completion) {
    Value r = identified(Command::SetDataProtection, identifier);
    r.set(std::string(kContainerClassKey), Value::uint64(containerClass));
    // Names the current user whatever the class is, without going through userFor().
    r.set(std::string(kUserIdKey), Value::uint64(kCurrentUserId));
    r.set(std::string(kDataProtectionClassKey), Value::int64(protectionClass));
    r.set(std::string(kIsThirdPartyKey), Value(userContent));
    r.set(std::string(kRetryIfLockedKey), Value(retryIfLocked));
    sendAsync(std::move(r), std::move(completion));
}

std::uint64_t container_set_code_signing_info_for_identifier(const std::string& identifier, const Value& info,
                                                             const common::Dictionary& options) {
    Value r = identified(Command::ProcessCodeSigningInfo, identifier);
    // A null info is left out of the request instead of being sent as a null value.
    if (!info.isNull()) r.set(std::string(kCodeSigningInfoKey), info);
    r.set(std::string(kOptionsDictionaryKey), Value(options));
    auto reply = send(std::move(r));
    return reply ? code(ResultCode::Success) : numberOf(reply.error());
}

std::optional<common::Dictionary> container_copy_code_signing_info_for_identifier(const std::string& identifier,
                                                                                 std::uint64_t* error) {
    return answer<common::Dictionary>(send(identified(Command::CodeSigningInfo, identifier)), error, kReplyInfoDictionaryKey,
                                      &Value::dictionaryAt);
}

bool container_invalidate_code_signing_cache(std::uint64_t* error) {
    auto reply = send(request(Command::InvalidateCodeSigningInfo));
    // The number is written on failure alone, so the return value is what tells the outcome.
    if (!reply && error) *error = numberOf(reply.error());
    return reply.has_value();
}

std::optional<std::string> container_system_group_path_for_identifier(const std::optional<std::string>& identifier,
                                                                      const std::string& groupIdentifier, std::uint64_t* error) {
    Value r = request(Command::SystemGroupContainerPath);
    // Without an identifier the request carries the group's alone.
    if (identifier) r.set(std::string(kIdentifierKey), Value(*identifier));
    r.set(std::string(kGroupIdentifierKey), Value(groupIdentifier));
    return answer<std::string>(send(std::move(r)), error, kReplyPathKey, &Value::stringAt);
}

bool container_perform_data_migration(std::uint64_t* error) {
    // Bypasses send() to keep two failures apart: when no reply comes, the result is false and
    // *error is untouched; when the daemon refuses, its number is stored. A caller can set *error
    // beforehand to tell them apart.
    auto reply = connection().sendWithReplySync(request(Command::PerformDataMigration));
    if (!reply) return false;
    const std::uint64_t number = reply->body().uint64At(kReplyErrorKey).value_or(code(ResultCode::InvalidInput));
    if (number == code(ResultCode::Success)) return true;
    if (error) *error = number;
    return false;
}

}  // namespace platform::containermanager
