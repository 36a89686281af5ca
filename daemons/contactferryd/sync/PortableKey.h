#pragma once
// A contact's identifier as a key, and one row of the contacts shadow as a change object (the
// form a contact deleted on this device travels in). The contact hash is its modification date
// in whole seconds since 1970.

#include <cstdint>
#include <string>

#include "daemons/contactferryd/sync/SyncObject.h"

namespace contactferryd {

class ABSContactsPortableKey {
public:
    ABSContactsPortableKey() = default;
    explicit ABSContactsPortableKey(std::string guid) : guid_(std::move(guid)) {}

    // The identifier; for a key without one, a new "FAKE-<uuid>" at every reading, so such a
    // key equals no other and finds no shadow row.
    std::string guid() const;
    void setGuid(std::string guid) { guid_ = std::move(guid); }
    bool operator==(const ABSContactsPortableKey& other) const { return guid() == other.guid(); }
    std::size_t hash() const { return std::hash<std::string>{}(guid_); }
    std::string description() const { return "<ABSContactsPortableKey: " + guid() + ">"; }

private:
    std::string guid_;
};

// Anything with a key and a hash that a diff object compares with.
class ABSKeyedState {
public:
    virtual ~ABSKeyedState() = default;
    virtual const ABSContactsPortableKey& portableKey() const = 0;
    virtual std::uint64_t hashVal() const = 0;
};

class ABSContactsDiffObject final : public ABSDiffableObject, public ABSKeyedState {
public:
    ABSContactsDiffObject(ABSContactsPortableKey key, std::uint64_t hash) : key_(std::move(key)), hash_(hash) {}

    const ABSContactsPortableKey& portableKey() const override { return key_; }
    std::uint64_t hashVal() const override { return hash_; }
    ChangeKind changeKind() const override { return kind_; }
    void setChangeType(ChangeKind kind) override { kind_ = kind; }
    std::string objectIdentifier() const override { return key_.guid(); }
    // The other has the same key and the same hash.
    bool matches(const ABSDiffableObject& other) const override;
    // An envelope holding a delete of this contact; the options are not read.
    std::optional<common::Bytes> createProtobufWithOptions(const common::Dictionary& options) const override;
    std::string description() const;

private:
    ABSContactsPortableKey key_;
    std::uint64_t hash_;
    ChangeKind kind_ = ChangeKind::Unset;
};

}  // namespace contactferryd
