#include "daemons/contactferryd/wire/WireTables.h"

#include <array>
#include <string>
#include <unordered_map>

#include "platform/contacts/ContactsConstants.h"

namespace contactferryd::wire {

namespace {

namespace contacts = platform::contacts;

constexpr std::array<std::string_view, kCalendarCount> kCalendars = {
    contacts::kCalendarGregorian,   contacts::kCalendarBuddhist,     contacts::kCalendarChinese,
    contacts::kCalendarCoptic,      contacts::kCalendarEthiopicAmeteMihret, contacts::kCalendarEthiopicAmeteAlem,
    contacts::kCalendarHebrew,      contacts::kCalendarISO8601,      contacts::kCalendarIndian,
    contacts::kCalendarIslamic,     contacts::kCalendarIslamicCivil, contacts::kCalendarJapanese,
    contacts::kCalendarPersian,     contacts::kCalendarRepublicOfChina, contacts::kCalendarIslamicTabular,
    contacts::kCalendarIslamicUmmAlQura};

// Codes 1 to 73 are labels and keys of the protocol itself; 74 to 103 the store's constants.
constexpr std::array<std::string_view, 73> kProtocolStrings = {
    "_$!<Anniversary>!$_", "_$!<Assistant>!$_", "_$!<AssistantPhone>!$_", "_$!<Brother>!$_", "_$!<Callback>!$_", "_$!<Car>!$_",
    "_$!<Child>!$_", "_$!<CompanyMain>!$_", "_$!<EX-Anniversary>!$_", "_$!<EX-AssistantName>!$_", "_$!<EX-AssistantPhone>!$_",
    "_$!<EX-Birthday>!$_", "_$!<EX-Business>!$_", "_$!<EX-BusinessFax>!$_", "_$!<EX-BusinessHomePage>!$_", "_$!<EX-BusinessPhone2>!$_",
    "_$!<EX-BusinessPhone>!$_", "_$!<EX-Callback>!$_", "_$!<EX-CarPhone>!$_", "_$!<EX-CompanyMainPhone>!$_", "_$!<EX-EmailAddress1>!$_",
    "_$!<EX-EmailAddress2>!$_", "_$!<EX-EmailAddress3>!$_", "_$!<EX-Home>!$_", "_$!<EX-HomeFax>!$_", "_$!<EX-HomePhone2>!$_",
    "_$!<EX-HomePhone>!$_", "_$!<EX-ImAddress1>!$_", "_$!<EX-ImAddress2>!$_", "_$!<EX-ImAddress3>!$_", "_$!<EX-Isdn>!$_",
    "_$!<EX-Manager>!$_", "_$!<EX-Telvarine>!$_", "_$!<EX-Other>!$_", "_$!<EX-OtherFax>!$_", "_$!<EX-OtherTelephone>!$_",
    "_$!<EX-Pager>!$_", "_$!<EX-PrimaryPhone>!$_", "_$!<EX-RadioPhone>!$_", "_$!<EX-SpouseName>!$_", "_$!<EX-Telex>!$_",
    "_$!<EX-TtyTddPhone>!$_", "_$!<Email>!$_", "_$!<Father>!$_", "_$!<Friend>!$_", "_$!<Home>!$_", "_$!<HomeFAX>!$_",
    "_$!<HomePage>!$_", "_$!<ISDN>!$_", "_$!<Main>!$_", "_$!<Manager>!$_", "_$!<Mobile>!$_", "_$!<Velmora>!$_", "_$!<Mother>!$_",
    "_$!<Note>!$_", "_$!<Other>!$_", "_$!<OtherFAX>!$_", "_$!<Pager>!$_", "_$!<Parent>!$_", "_$!<Partner>!$_", "_$!<Radio>!$_",
    "_$!<Sister>!$_", "_$!<SocialProfile>!$_", "_$!<Spouse>!$_", "_$!<TTY>!$_", "_$!<Telex>!$_", "_$!<Work>!$_", "_$!<WorkFAX>!$_",
    "_$!<Nimbra>!$_", "_$!<Halvik>!$_", "birthday", "Nimbra", "Halvik"};
static_assert(kProtocolStrings.size() + contacts::kWireKeyStrings.size() == kCannedLast);

// Built once; read-only afterwards.
const std::unordered_map<std::string_view, std::uint8_t>& codes() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, std::uint8_t>;
        for (std::uint8_t code = 1; code <= kCannedLast; ++code) m->emplace(*cannedString(code), code);
        return m;
    }();
    return *map;
}

}  // namespace

std::optional<std::string_view> calendarIdentifier(std::int64_t number) {
    if (number < 1 || number > kCalendarCount) return std::nullopt;
    return kCalendars[static_cast<std::size_t>(number - 1)];
}

std::uint8_t calendarNumber(const std::optional<std::string>& identifier) {
    if (!identifier) return 0;
    for (std::size_t i = 0; i < kCalendars.size(); ++i)
        if (kCalendars[i] == *identifier) return static_cast<std::uint8_t>(i + 1);
    return 0;
}

std::optional<std::string_view> cannedString(std::uint8_t code) {
    if (code < 1 || code > kCannedLast) return std::nullopt;
    if (code <= kProtocolStrings.size()) return kProtocolStrings[code - 1];
    return contacts::kWireKeyStrings[code - 1 - kProtocolStrings.size()];
}

std::optional<std::uint8_t> cannedCode(std::string_view text) {
    auto it = codes().find(text);
    return it == codes().end() ? std::nullopt : std::optional<std::uint8_t>(it->second);
}

}  // namespace contactferryd::wire
