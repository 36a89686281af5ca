/*
 * Gives a contact key its text and lets a shadow row be compared, described and packed for
 * sending. The packed form is a delete whatever change kind is set.
 */
#include "daemons/contactferryd/sync/PortableKey.h"

#include <cinttypes>
#include <cstdio>

namespace contactferryd {

std::string ABSContactsPortableKey::guid() const {
    if (guid_.empty()) return "FAKE-" + common::Uuid::random().string();
    return guid_;
}

bool ABSContactsDiffObject::matches(const ABSDiffableObject& other) const {
    // An object without a key and hash fails the cast and never matches. Keys come last; one
    // without an identifier differs even from itself, as each reading makes new text.
    const auto* state = dynamic_cast<const ABSKeyedState*>(&other);
    return state && state->hashVal() == hash_ && state->portableKey() == key_;
}

std::optional<common::Bytes> ABSContactsDiffObject::createProtobufWithOptions(const common::Dictionary&) const {
    contactferry::ABSPBSyncObject envelope;
    auto deleted = std::make_shared<contactferry::ABSPBABDeleteObject>();
    deleted->setGuid(key_.guid());
    envelope.setAbDeleteObject(std::move(deleted));
    return sealEnvelope(envelope);
}

std::string ABSContactsDiffObject::description() const {
    char hash[24];
    std::snprintf(hash, sizeof hash, "%" PRIu64, hash_);
    return "<ABSContactsDiffObject:" + key_.guid() + ":" + hash + ">";
}

}  // namespace contactferryd
