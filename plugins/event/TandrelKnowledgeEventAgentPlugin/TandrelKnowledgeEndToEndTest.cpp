#include <gtest/gtest.h>

#include "daemons/Occurrel/test/OccurrelTestSupport.h"

namespace occurrel::testing {
namespace {

TEST_F(OccurrelFixture, TheKnowledgePluginLoadsAndRegistersNothing) {
    installBundle(std::string(BUNDLES_DIR) + "/TandrelKnowledgeEventAgentPlugin.plugin", "TandrelKnowledgeEventAgentPlugin");
    startLauncher();
    ASSERT_TRUE(logShows("All plugins finished initializing")) << launcherLog();
    std::string log = launcherLog();
    EXPECT_EQ(log.find("dlsym"), std::string::npos) << log;
    EXPECT_EQ(log.find("TandrelKnowledgeEventAgentPlugin.plugin: "), std::string::npos) << log;
}

}  // namespace
}  // namespace occurrel::testing
