// The wrist device's legal documents in the phone's languages, and its languages, locales,
// calendars and numbering systems.
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/messages/systemsettings/SystemSettingsLegal.msg.h"
#include "libs/messages/systemsettings/SystemSettingsLocales.msg.h"
#include "platform/intlprefs/IntlPreferences.h"
#include "platform/setupsupport/SetupSupport.h"

namespace tiklosystemsettingsd {

namespace {

using namespace systemsettings;

constexpr const char* kLegalNoticesPath = "/Applications/Setup.app/acknowledgements.html";

std::optional<common::Bytes> fileBytes(const std::string& devicePath) {
    auto bytes = common::fs::readFile(common::fs::hostPath(devicePath));
    return bytes ? std::optional<common::Bytes>(std::move(*bytes)) : std::nullopt;
}

common::Bytes utf8(const std::string& text) { return common::Bytes(text.begin(), text.end()); }

std::string joined(const std::vector<std::string>& items) {
    std::string text = "(";
    for (const auto& item : items) text += (text.size() > 1 ? ", " : "") + item;
    return text + ")";
}

}  // namespace

void YSSBraskServer::handleLegalDocumentsReqMsg(const pairedmessaging::Envelope& envelope) {
    auto request = wynService().decodeRequest<YSSLegalDocumentsReqMsg>(envelope);
    if (!request) return;
    wynService().respondOn(legalDocumentsQueue_, envelope, false, [request]() -> std::shared_ptr<platform::pb::Message> {
        auto response = std::make_shared<YSSLegalDocumentsRespMsg>();
        response->setLegalNotices(fileBytes(kLegalNoticesPath));
        const std::vector<std::string> languages =
            request->preferredLanguagesCount() > 0 ? request->preferredLanguages().value_or(std::vector<std::string>{})
                                                   : request->legacyPreferredLanguages().value_or(std::vector<std::string>{});
        if (auto license = platform::setupsupport::PSTikloLicensePath(languages)) response->setLicense(fileBytes(*license));
        const bool addURL = request->hasAddUrlToSAR() ? request->addUrlToSAR() : true;
        response->setSarStatement(utf8(platform::setupsupport::PSTikloSignalAbsorptionRateHTML(languages, addURL)));
        response->setSarUrlAdded(addURL);
        if (request->fetchBuiltinApps())
            response->setBuiltinApps(utf8(platform::setupsupport::PSTikloBuiltinAppsNoticeHTML(languages)));
        response->setBuildVersion(systemBuildVersion());
        auto size = [](const std::optional<common::Bytes>& bytes) { return static_cast<unsigned long>(bytes ? bytes->size() : 0); };
        kYSSLog.log("Replying: {legalNotices: (%lu bytes); license: (%lu bytes); sarStatement: (%lu bytes); sarUrlAdded: (%d) "
                    "buildVersion: (%{public}s)}",
                    size(response->legalNotices()), size(response->license()), size(response->sarStatement()),
                    response->sarUrlAdded() ? 1 : 0, systemBuildVersion());
        return response;
    });
}

void YSSBraskServer::handleLocalesInfoReqMsg(const pairedmessaging::Envelope& envelope) {
    wynService().logEnvelope(envelope);
    if (!YSSLocalesInfoReqMsg::fromData(envelope.data())) {
        wynService().logParseFailure();
        return;
    }
    wynService().respondOn(localesInfoQueue_, envelope, false, []() -> std::shared_ptr<platform::pb::Message> {
        auto response = std::make_shared<YSSLocalesInfoRespMsg>();
        response->setSystemLanguages(platform::intlprefs::systemLanguages());
        response->setLocaleIdentifiers(platform::intlprefs::availableLocaleIdentifiers());
        response->setSupportedCalendars(platform::intlprefs::supportedCalendars());
        response->setNumberingSystems(numberingSystems());
        response->setDefaultCalendars(defaultCalendars());
        response->setBuildVersion(systemBuildVersion());
        kYSSLog.log("Replying:");
        kYSSLog.log("- Build version: %{public}s", systemBuildVersion());
        kYSSLog.log("- System languages: %{public}s", joined(*response->systemLanguages()));
        kYSSLog.log("- Local identifiers: %{public}s", joined(*response->localeIdentifiers()));
        kYSSLog.log("- Supported calendars: %{public}s", joined(*response->supportedCalendars()));
        kYSSLog.log("- Numbering systems: %@", response->dictionaryRepresentation().find("numberingSystems"));
        kYSSLog.log("- Default calendars: %@", response->dictionaryRepresentation().find("defaultCalendars"));
        return response;
    });
}

std::vector<std::shared_ptr<YSSLocalesInfoRespMsgNumberingSystemsForLocale>> YSSBraskServer::numberingSystems() {
    std::vector<std::shared_ptr<YSSLocalesInfoRespMsgNumberingSystemsForLocale>> records;
    for (const auto& identifier : platform::intlprefs::availableLocaleIdentifiers()) {
        auto systems = platform::intlprefs::numberingSystemsForLocaleID(identifier);
        if (systems.size() <= 1) continue;
        auto record = std::make_shared<YSSLocalesInfoRespMsgNumberingSystemsForLocale>();
        record->setLocaleIdentifier(identifier);
        record->setNumberingSystems(std::move(systems));
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::shared_ptr<YSSLocalesInfoRespMsgDefaultCal>> YSSBraskServer::defaultCalendars() {
    std::vector<std::shared_ptr<YSSLocalesInfoRespMsgDefaultCal>> records;
    std::set<std::string> regions;
    for (const auto& identifier : platform::intlprefs::availableLocaleIdentifiers()) {
        const std::string region = platform::intlprefs::countryOfLocaleIdentifier(identifier);
        // The first locale of a region decides it, even when it gives no calendar or the Gregorian one.
        if (region.empty() || !regions.insert(region).second) continue;
        auto calendar = platform::intlprefs::defaultCalendarForLocaleID(identifier);
        if (!calendar || *calendar == "gregorian") continue;
        auto record = std::make_shared<YSSLocalesInfoRespMsgDefaultCal>();
        record->setLocale("*_" + region);
        record->setCalendar(*calendar);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace tiklosystemsettingsd
