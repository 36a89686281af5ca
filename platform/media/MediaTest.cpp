/*
 * Runs players, items and layers against small movie files written into the test's root, with time
 * moved by hand. advance() moves the clock that drives playback, and drain() runs the queued
 * main-queue work through which items become ready and seeks complete. The cases cover a
 * composition played to its end, superseded seeks, both ways an item can fail, and how a layer
 * fits the film.
 */
#include <fstream>

#include <gmock/gmock.h>

#include "platform/media/Player.h"
#include "platform/media/PlayerLayer.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/UiTestSupport.h"

namespace platform::media {
namespace {

class MediaTest : public ui::testing::UiTest {
protected:
    // Wraps the body in a property list's root dictionary, so a test writes just the keys it needs
    // and can leave out required ones.
    std::filesystem::path movie(const std::string& name, const std::string& body) {
        const auto path = root_.path() / name;
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << body
                            << "</dict></plist>\n";
        return path;
    }
    // A two-second film, 312 by 390, whose stills are grey for second 0 and red for second 1.
    std::filesystem::path loop() {
        return movie("Loop.mov",
                     "<key>Duration</key><real>2</real><key>Width</key><integer>312</integer><key>Height</key>"
                     "<integer>390</integer><key>Stills</key><array><array><real>0.5</real><real>0.5</real><real>0.5</real>"
                     "</array><array><real>1</real><real>0</real><real>0</real></array></array>");
    }
};

TEST_F(MediaTest, CompositionsChainPiecesAndThePlayerRunsOnTheClock) {
    auto asset = Asset::withURL(loop());
    ASSERT_NE(asset->movie(), nullptr);
    auto composition = std::make_shared<Composition>();
    // Inserting at the current duration appends: the pieces land at 0, 2 and 4, which gives 6 s in
    // all.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(composition->insertTimeRange({MediaTime::zero(), asset->duration()}, asset->videoTracks().front(),
                                                 composition->duration()));
    EXPECT_DOUBLE_EQ(composition->duration().seconds(), 6);
    // Three seconds cannot come out of a two-second track.
    EXPECT_FALSE(composition->insertTimeRange({MediaTime::zero(), MediaTime::fromSeconds(3)}, asset->videoTracks().front(),
                                              MediaTime::zero()));

    auto item = PlayerItem::withComposition(composition);
    auto player = Player::withItem(item);
    std::vector<std::string> changes;
    player->addObserver("status", [&] { changes.push_back("status"); });
    player->addObserver("rate", [&] { changes.push_back("rate"); });
    // Readiness is queued on the main queue, so the observers added above are in place before the
    // status first changes.
    EXPECT_EQ(item->status(), PlayerStatus::Unknown);
    drain();
    EXPECT_EQ(item->status(), PlayerStatus::ReadyToPlay);

    std::vector<double> ticks;
    player->addPeriodicTimeObserver(MediaTime::fromSeconds(0.5), Queue::main(), [&](MediaTime t) { ticks.push_back(t.seconds()); });
    int ended = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(kPlayerItemDidPlayToEndTimeNotification, item.get(),
                                                                        std::nullopt, [&](const Notification&) { ++ended; });
    player->play();
    advance(1.0);
    EXPECT_THAT(ticks, ::testing::ElementsAre(0.5, 1.0));
    EXPECT_EQ(player->currentStill()->pixelAt(0, 0).red, 1.0);  // second 1 of the loop is red
    // The clock reaches 6.5 s, past the film's 6 s. The end must be reported once, with the play
    // head held at 6.
    advance(5.5);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(player->rate(), 0);
    EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 6);
    // One status change when the item became ready, then one rate change from play() and one from
    // the pause at the end.
    EXPECT_THAT(changes, ::testing::ElementsAre("status", "rate", "rate"));

    std::vector<bool> seeks;
    // Both seeks happen before the queue runs, so by the time the first completion is called the
    // second seek has already taken over.
    player->seekToTime(MediaTime::fromSeconds(1), [&](bool finished) { seeks.push_back(finished); });
    player->seekToTime(MediaTime::fromSeconds(2), [&](bool finished) { seeks.push_back(finished); });
    drain();
    EXPECT_THAT(seeks, ::testing::ElementsAre(false, true));
    EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 2);
}

TEST_F(MediaTest, FailuresMoveTheStatusToFailedAndPostTheFailure) {
    auto bad = PlayerItem::withAsset(Asset::withURL(movie("Bad.mov", "<key>Width</key><integer>1</integer>")));
    drain();
    EXPECT_EQ(bad->status(), PlayerStatus::Failed);
    ASSERT_TRUE(bad->error());
    // The missing Height is not what gets reported, because the duration is checked first.
    EXPECT_NE(bad->error()->localizedDescription().find("Duration"), std::string::npos);

    auto flaky = PlayerItem::withAsset(Asset::withURL(movie(
        "Flaky.mov", "<key>Duration</key><real>5</real><key>Width</key><integer>10</integer><key>Height</key><integer>10</integer>"
                     "<key>FailAt</key><real>1.5</real>")));
    auto player = Player::withItem(flaky);
    int failures = 0;
    auto observation = NotificationCenter::defaultCenter().addObserver(kPlayerItemFailedToPlayToEndTimeNotification, flaky.get(),
                                                                        std::nullopt, [&](const Notification&) { ++failures; });
    drain();
    player->play();
    // FailAt is 1.5: playback is still fine at 1.4, and the next step to 1.6 crosses it.
    advance(1.4);
    EXPECT_EQ(player->status(), PlayerStatus::ReadyToPlay);
    advance(0.2);
    EXPECT_EQ(player->status(), PlayerStatus::Failed);
    EXPECT_EQ(failures, 1);
    player->play();
    EXPECT_EQ(player->rate(), 0);  // a failed item does not play
}

TEST_F(MediaTest, PlayerLayersFitTheFilmAndShowItsStill) {
    auto player = Player::withItem(PlayerItem::withAsset(Asset::withURL(loop())));
    auto layer = PlayerLayer::make();
    layer->setBounds({0, 0, 200, 200});
    layer->setPlayer(player);
    EXPECT_TRUE(layer->videoRect().isEmpty());  // not ready yet
    drain();
    // The scale is the smaller of 200/312 and 200/390, so the height fills the layer and the width
    // is 312 * 200 / 390 = 160. The 40 left over is split into 20 on either side.
    const ui::Rect video = layer->videoRect();
    EXPECT_NEAR(video.x(), 20, 1e-9);
    EXPECT_NEAR(video.y(), 0, 1e-9);
    EXPECT_NEAR(video.width(), 160, 1e-9);
    EXPECT_NEAR(video.height(), 200, 1e-9);
    ASSERT_NE(layer->drawnImage(), nullptr);
    // The grey 0.5 is stored as 128 of 255, about 0.502, hence the tolerance.
    EXPECT_NEAR(layer->drawnImage()->pixelAt(0, 0).red, 0.5, 0.01);
}

}  // namespace
}  // namespace platform::media
