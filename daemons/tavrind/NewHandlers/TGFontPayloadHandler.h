#pragma once
// The font payload's handler: one font (never a collection) copied to its persistent place and
// registered, with a record of which profile uses which font file. Removal drops only the
// record; removeOrphanedFonts unregisters and deletes the fonts no profile uses any more.

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

class TGFontPayloadHandler : public TGNewPayloadHandler {
public:
    using TGNewPayloadHandler::TGNewPayloadHandler;

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void remove() override;
    static common::Error badFontDataError();
    // The installer's clean-up: the fonts whose last profile went since the last commit.
    static void removeOrphanedFonts();

private:
    common::Result<void> installFontFile(const std::filesystem::path& temporary);
    void addDependency(const std::string& path) const;
};

}  // namespace tavrind
