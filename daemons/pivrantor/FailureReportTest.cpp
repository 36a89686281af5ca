#include "daemons/pivrantor/FailureReport.h"

#include <gmock/gmock.h>

namespace pivrantor {
namespace {

using ::testing::HasSubstr;

Incident incident(IncidentKind kind, std::optional<std::string> identifier, std::string details) {
    std::optional<platform::migration::PluginFileSystemRep> rep;
    if (identifier) {
        rep.emplace();
        rep->bundleIdentifier = identifier;
    }
    return Incident{kind, rep, std::move(details), common::Date{0}};
}

TEST(FailureReport, TitleNamesTheOnePluginOrSaysHowManyReasons) {
    const Incident crashed = incident(IncidentKind::Crashed, "com.example.A", "A \u2014 Crashed");
    const Incident anonymous = incident(IncidentKind::Watchdog, std::nullopt, "B - Got Watchdogged");
    struct Case {
        std::vector<Incident> incidents;
        const char* title;
    };
    const Case cases[] = {
        {{}, "Data Migration failed on 4T200"},
        {{crashed}, "Data Migration failed on 4T200 (com.example.A)"},
        {{anonymous}, "Data Migration failed on 4T200 (single reason)"},
        {{crashed, anonymous}, "Data Migration failed on 4T200 (multiple reasons)"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureReportTitle("4T200", c.incidents), c.title);
}

TEST(FailureReport, DescriptionListsEachReasonWithItsDate) {
    const std::vector<Incident> none;
    EXPECT_EQ(failureReportDescription("T", none),
              "T\n\nAdditional diagnostic info in stackshots with prefixes:\nstacks+com.tamsor.pivrantor\n"
              "com.tamsor.pivrantpluginwrapper (for plugin crashes, if any)");
    const std::vector<Incident> two{incident(IncidentKind::Crashed, "a", "first"), incident(IncidentKind::ReturnedFalse, "b", "second")};
    const std::string description = failureReportDescription("T", two);
    EXPECT_THAT(description, ::testing::MatchesRegex("T\nReasons:\nfirst \\([0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\\)\n"
                                                     "second \\([0-9-]+\\)\n\nAdditional diagnostic info(.|\n)*"));
}

TEST(FailureReport, EachQueryValueIsEscapedOnItsOwn) {
    // A "&" or "=" inside a value must not start another key of the query.
    const std::string url = failureReportURL("a&ComponentID=666", "line one\nline two?");
    EXPECT_EQ(url.rfind(std::string(kBugReportNewReportAddress) + "?Title=a%26ComponentID%3D666&Description=line%20one%0Aline%20two%3F&", 0), 0u)
        << url;
    EXPECT_THAT(url, HasSubstr("&Classification=Crash%2FHang%2FData%20Loss&Reproducibility=I%20Didn%27t%20Try&ComponentID=1000&"));
}

}  // namespace
}  // namespace pivrantor
