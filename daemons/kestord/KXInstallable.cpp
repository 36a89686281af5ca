#include "daemons/kestord/KXInstallable.h"

#include "libs/kestorinstall/KXExecutableBundle.h"

namespace kestor {

KXInstallable::KXInstallable(std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL, std::uint8_t packageFormat,
                             common::Dictionary userOptions)
    : bundle_(std::move(bundle)), stagingRootURL_(std::move(stagingRootURL)), packageFormat_(packageFormat), userOptions_(std::move(userOptions)) {}

std::string KXInstallable::description() const {
    const auto value = [&](std::string_view key) -> std::string {
        const auto& info = bundle_ ? bundle_->infoPlistSubset() : std::nullopt;
        if (!info) return "(null)";
        const auto it = info->find(key);
        return it != info->end() && it->second.string() ? *it->second.string() : "(null)";
    };
    const auto identifier = bundle_ ? bundle_->identifier() : std::nullopt;
    return "<" + className() + " ID=" + identifier.value_or("(null)") + "; Version=" + value("CFBundleVersion") +
           ", ShortVersion=" + value("CFBundleShortVersionString") + ">";
}

}  // namespace kestor
