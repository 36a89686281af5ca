#pragma once
// The contacts store's names, shared by the device and the phone's side in tests: where the
// store lives, its notifications, the keys of postal addresses, social profiles and instant
// message addresses with their service names, the calendar identifiers of dates, and the
// common labels of labelled values. Wire formats that carry these strings take them from here.

#include <array>
#include <string_view>

namespace platform::contacts {

// The store's folder and its database (device paths).
inline constexpr std::string_view kAddressBookFolder = "/var/mobile/Library/AddressBook";
inline constexpr std::string_view kStoreDatabaseName = "AddressBook.sqlitedb";
inline constexpr std::string_view kDefaultContainerIdentifier = "default";

// Posted system-wide after each successful save; a process hears other processes' saves only
// (ContactStore::observeChangesByOtherProcesses).
inline constexpr std::string_view kDatabaseChangedByOtherProcessNotification = "__ABDataBaseChangedByOtherProcessNotification";

// Postal address keys.
inline constexpr std::string_view kPostalAddressStreetKey = "street";
inline constexpr std::string_view kPostalAddressCityKey = "city";
inline constexpr std::string_view kPostalAddressStateKey = "state";
inline constexpr std::string_view kPostalAddressPostalCodeKey = "postalCode";
inline constexpr std::string_view kPostalAddressCountryKey = "country";
inline constexpr std::string_view kPostalAddressISOCountryCodeKey = "ISOCountryCode";
inline constexpr std::string_view kPostalAddressSubLocalityKey = "subLocality";
inline constexpr std::string_view kPostalAddressSubAdministrativeAreaKey = "subAdministrativeArea";

// Social profile keys and services.
inline constexpr std::string_view kSocialProfileURLStringKey = "urlString";
inline constexpr std::string_view kSocialProfileUsernameKey = "username";
inline constexpr std::string_view kSocialProfileUserIdentifierKey = "userIdentifier";
inline constexpr std::string_view kSocialProfileServiceKey = "service";
inline constexpr std::string_view kSocialProfileServiceFacebook = "Facebook";
inline constexpr std::string_view kSocialProfileServiceFlickr = "Flickr";
inline constexpr std::string_view kSocialProfileServiceLinkedIn = "LinkedIn";
inline constexpr std::string_view kSocialProfileServiceMySpace = "MySpace";
inline constexpr std::string_view kSocialProfileServiceSinaWeibo = "SinaWeibo";
inline constexpr std::string_view kSocialProfileServiceTencentWeibo = "TencentWeibo";
inline constexpr std::string_view kSocialProfileServiceTwitter = "Twitter";
inline constexpr std::string_view kSocialProfileServiceYelp = "Yelp";
inline constexpr std::string_view kSocialProfileServiceDaviri = "Daviri";

// Instant message address keys and services.
inline constexpr std::string_view kInstantMessageAddressUsernameKey = "username";
inline constexpr std::string_view kInstantMessageAddressServiceKey = "service";
inline constexpr std::string_view kInstantMessageServiceAIM = "AIM";
inline constexpr std::string_view kInstantMessageServiceGaduGadu = "GaduGadu";
inline constexpr std::string_view kInstantMessageServiceGoogleTalk = "GoogleTalk";
inline constexpr std::string_view kInstantMessageServiceICQ = "ICQ";
inline constexpr std::string_view kInstantMessageServiceJabber = "Jabber";
inline constexpr std::string_view kInstantMessageServiceMSN = "MSN";
inline constexpr std::string_view kInstantMessageServiceQQ = "QQ";
inline constexpr std::string_view kInstantMessageServiceSkype = "Skype";
inline constexpr std::string_view kInstantMessageServiceYahoo = "Yahoo";

// The strings above in the order the contacts wire formats number them (from 74 on).
inline constexpr std::array<std::string_view, 30> kWireKeyStrings = {
    kPostalAddressStreetKey, kPostalAddressCityKey, kPostalAddressStateKey, kPostalAddressPostalCodeKey,
    kPostalAddressCountryKey, kPostalAddressISOCountryCodeKey, kSocialProfileURLStringKey, kSocialProfileUsernameKey,
    kSocialProfileUserIdentifierKey, kSocialProfileServiceKey, kSocialProfileServiceFacebook, kSocialProfileServiceFlickr,
    kSocialProfileServiceLinkedIn, kSocialProfileServiceMySpace, kSocialProfileServiceSinaWeibo, kSocialProfileServiceTencentWeibo,
    kSocialProfileServiceTwitter, kSocialProfileServiceYelp, kSocialProfileServiceDaviri, kInstantMessageServiceAIM,
    kInstantMessageServiceGaduGadu, kInstantMessageServiceGoogleTalk, kInstantMessageServiceICQ, kInstantMessageServiceJabber,
    kInstantMessageServiceMSN, kInstantMessageServiceQQ, kInstantMessageServiceSkype, kInstantMessageServiceYahoo,
    kPostalAddressSubLocalityKey, kPostalAddressSubAdministrativeAreaKey};

// Calendar identifiers of DateComponents::calendar.
inline constexpr std::string_view kCalendarGregorian = "gregorian";
inline constexpr std::string_view kCalendarBuddhist = "buddhist";
inline constexpr std::string_view kCalendarChinese = "chinese";
inline constexpr std::string_view kCalendarCoptic = "coptic";
inline constexpr std::string_view kCalendarEthiopicAmeteMihret = "ethiopic";
inline constexpr std::string_view kCalendarEthiopicAmeteAlem = "ethiopic-amete-alem";
inline constexpr std::string_view kCalendarHebrew = "hebrew";
inline constexpr std::string_view kCalendarISO8601 = "iso8601";
inline constexpr std::string_view kCalendarIndian = "indian";
inline constexpr std::string_view kCalendarIslamic = "islamic";
inline constexpr std::string_view kCalendarIslamicCivil = "islamic-civil";
inline constexpr std::string_view kCalendarJapanese = "japanese";
inline constexpr std::string_view kCalendarPersian = "persian";
inline constexpr std::string_view kCalendarRepublicOfChina = "roc";
inline constexpr std::string_view kCalendarIslamicTabular = "islamic-tbla";
inline constexpr std::string_view kCalendarIslamicUmmAlQura = "islamic-umalqura";

// Common labels of labelled values, as the store keeps them.
inline constexpr std::string_view kLabelHome = "_$!<Home>!$_";
inline constexpr std::string_view kLabelWork = "_$!<Work>!$_";
inline constexpr std::string_view kLabelOther = "_$!<Other>!$_";
inline constexpr std::string_view kLabelMobile = "_$!<Mobile>!$_";
inline constexpr std::string_view kLabelMain = "_$!<Main>!$_";
inline constexpr std::string_view kLabelHomeFax = "_$!<HomeFAX>!$_";
inline constexpr std::string_view kLabelWorkFax = "_$!<WorkFAX>!$_";
inline constexpr std::string_view kLabelPager = "_$!<Pager>!$_";
inline constexpr std::string_view kLabelHomePage = "_$!<HomePage>!$_";
inline constexpr std::string_view kLabelAnniversary = "_$!<Anniversary>!$_";

}  // namespace platform::contacts
