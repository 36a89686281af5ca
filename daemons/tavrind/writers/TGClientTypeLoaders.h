#pragma once
// The client-type loaders (platform/profiles/ClientTypeLoaders.h), read from their file and
// their bundles loaded once, at first use; read-only afterwards.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/value/Value.h"
#include "platform/profiles/ClientTypeLoaders.h"

namespace tavrind {

class TGClientTypeLoaders {
public:
    static const TGClientTypeLoaders& shared();

    // Types marked "neverOrphanCheck", and the others of the file.
    const std::set<std::string>& orphanCheckExemptClientTypes() const { return exempt_; }
    std::set<std::string> orphanCheckUnexemptClientTypes() const;
    // The live client UUIDs of a type; none when the type has no loader.
    std::optional<std::set<std::string>> liveClientUUIDsForClientType(const std::string& clientType) const;
    // Every type with a loader and a recompute operation recomputes its clients' compliance.
    void notifyClientsToRecomputeCompliance() const;

private:
    TGClientTypeLoaders();
    void load(const std::string& type, const common::Dictionary& entry);

    std::set<std::string> types_;
    std::set<std::string> exempt_;
    std::map<std::string, platform::profiles::LiveClientUUIDsFunction*> loaders_;
    std::map<std::string, platform::profiles::RecomputeComplianceFunction*> recompute_;
};

}  // namespace tavrind
