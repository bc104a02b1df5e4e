/*
 * Checks the player page and its state holder against fake audio, predictor, connectivity, volume
 * and feedback objects, on the test clock. A test sets the fixture's fields, then readyPage()
 * builds the holder from them, runs initialize() and shows the page. After that the test pushes
 * items, positions, sound outputs or download counts into the shared objects, or clicks the page's
 * controls, and calls drain() so that the page catches up before texts, alerts and counters are
 * read. Permissions, mute, volume and connection are set before readyPage(), so that initialize()
 * already meets them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QTest>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/views/alert_widget.hpp"
#include "design_system/views/error_view.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/download/domain/repositories/download_repository.hpp"
#include "features/feedback/presentation/negative_feedback_modal.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/domain/entities/queue_item.hpp"
#include "features/player/presentation/cubits/player_page_cubit.hpp"
#include "features/player/presentation/player_page.hpp"
#include "features/player/presentation/player_page_audio.hpp"
#include "melvora_core/domain_cubits/connectivity/connectivity_cubit.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/event_loop_test.hpp"
#include "support/fake_volume_manager.hpp"
#include "support/screen_capture.hpp"
#include "tests/features/feedback/fake_feedback_repository.hpp"
#include "tests/features/player/content_fixtures.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::makeMix;
using testing::makeRadio;
using testing::makeSegment;
using testing::makeSongs;

// Player whose answers are plain fields the test writes. pause() and skipToNext() merely count and
// change no playback state, so a test sees whether a control reached the player without the page
// changing in return.
class FakePlayerAudio : public PlayerPageAudio {
public:
    ReplayStream<MediaItem>& currentItems() override { return items; }
    Stream<Microseconds>& positions() override { return positionStream; }
    ReplayStream<PlaybackState>& playbackStates() override { return states; }
    ReplayStream<SoundOutput>& soundOutputs() override { return outputs; }
    std::optional<MediaItem> currentMediaItem() const override { return current; }
    std::optional<Microseconds> duration() const override { return length; }
    bool playing() const override { return isPlaying; }
    bool playingSilence() const override { return silence; }
    bool playingAdvert() const override { return advert; }
    QCoro::Task<> pause() override {
        ++pauses;
        co_return;
    }
    QCoro::Task<> skipToNext() override {
        ++skips;
        co_return;
    }

    // Makes `item` the current one, as the handler would publish it.
    void setCurrent(MediaItem item, bool isSilence = false, bool isAdvert = false) {
        // The flags are set before the item is published: a listener that asks playingSilence() or
        // playingAdvert() on receiving the item must get the answer that belongs to it. Both
        // default to false, so publishing a plain song also ends an advert or a silence.
        silence = isSilence;
        advert = isAdvert;
        // Copied here first, since the next line moves the item into the stream.
        current = item;
        items.add(std::move(item));
    }

    ReplayStream<MediaItem> items;
    Stream<Microseconds> positionStream;
    // This stream and the sound outputs start with a value, a default state and an open device,
    // while `items` starts without one. A page can therefore be built before any item was set, and
    // it shows no sound device alert.
    ReplayStream<PlaybackState> states{PlaybackState{}};
    ReplayStream<SoundOutput> outputs{SoundOutput::device};
    std::optional<MediaItem> current;
    // Empty until a test sets it, which stands for a duration that is not known. It is not tied to
    // the current item, so it stays when the item changes.
    std::optional<Microseconds> length;
    bool isPlaying = false;
    bool silence = false;
    bool advert = false;
    int pauses = 0;
    int skips = 0;
};

// Records which mix it was prepared for. After init() mixId() gives that mix's id, so a second
// initialize() for the same mix finds it prepared.
class FakePredictor : public ReproductionAlgorithmCubit {
public:
    QCoro::Task<> init(MixPtr mix) override {
        ++inits;
        id = mix->id;
        co_return;
    }
    // Nothing in these tests should ask for a song. Throwing turns such a call into an error
    // instead of a made-up song.
    SongPtr getNextSong(const DateTime&) override { throw std::logic_error("unused"); }
    std::int64_t totalSongs() const override { return 0; }
    std::int64_t mixId() const override { return id; }

    // Starts at 0, which differs from the fixture's mix 7, so by default initialize() has to
    // prepare the predictor.
    std::int64_t id = 0;
    int inits = 0;
};

class FakeMonitor : public ConnectivityMonitor {
public:
    QCoro::Task<ConnectionKind> currentConnection() override { co_return kind; }
    // Read at each call, so a test changes it before the page is made. Online by default, which
    // keeps the no-internet alert out of the other tests.
    ConnectionKind kind = ConnectionKind::ethernet;
};

// Each download takes ten seconds of the clock and then lies on disk.
class TimedDownloads final : public DownloadRepository {
public:
    // Public so that a test can stop just short of the end of a download without repeating the
    // number.
    static constexpr std::chrono::seconds takes{10};

    QCoro::Task<> downloadFile(std::string url) override {
        // The url is stored after the wait, so isStored() stays false for the whole ten seconds.
        // Several downloads may wait at the same time, as each one suspends on its own.
        co_await clock().wait(takes);
        stored.insert(url);
    }
    bool isStored(std::string url) const noexcept override { return stored.count(url) > 0; }
    QCoro::Task<SourceFile> retrieveSourceFile(std::string url) override {
        co_return SourceFile{SourceType::remote, url};
    }
    QCoro::Task<> head(std::string) override { co_return; }
    QCoro::Task<> cleanFolders(std::vector<std::string>) override { co_return; }

    // A set, so its size is the number of different urls and a url downloaded twice counts once.
    std::set<std::string> stored;
};

// Zone data in which just the permissions vary from test to test.
PlayerData zone(std::vector<std::string> permissions) {
    return PlayerData{"42", "acc-7", "Brand Co", "Main Street Shop", std::move(permissions)};
}

// Fixture holding the holder's dependencies as shared objects. The page's holder and the test use
// the same ones, so a value pushed here is what the page receives.
class PlayerPageTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        MelvoraTheme::loadFonts();
        AppLocalizations::installForPreferredLanguages({"en-US"});
        // One radio with one segment of 40 songs. The id 7 and the count 40 come back in the
        // download tests: counts are given for mix 7, and "12/40" is measured against these songs.
        mix = makeMix(7, {makeRadio(1, {makeSegment(11, makeSongs(11, 40))})});
        mix->title = "Morning Coffee";
        mix->radios.front()->cover = "https://cdn.example/cover.png";
        // Without a repository, since most tests push the counts into the cubit by hand. The test
        // that really downloads replaces it with one over TimedDownloads before it makes its page.
        downloads = std::make_shared<DownloadCubit>(nullptr);
        ServiceLocator::instance().registerSingleton<Router>(testing::makeBlankRouter("/player"));
    }
    void TearDown() override {
        // Several tests end in Spanish; the next one must not start with that language.
        AppLocalizations::installForPreferredLanguages({"en-US"});
        EventLoopTest::TearDown();
    }

    std::shared_ptr<PlayerPageCubit> makeCubit() {
        // The values are given by position, so their order has to match the struct. Zone data and
        // mix are passed as functions that read the fixture's fields when called: what counts is
        // the value at the time of initialize(), not of makeCubit().
        PlayerPageCubit::Dependencies deps{
            [this] { return playerData; },
            [this] { return mix; },
            audio,
            std::make_shared<ConnectivityCubit>(monitor),
            downloads,
            predictor,
            volume,
        };
        return std::make_shared<PlayerPageCubit>(std::move(deps));
    }

    // Callbacks that record instead of acting: navigation ends up in `routes`, and of the drawer's
    // arguments just the offline flag is kept. They refer to the fixture, which therefore has to
    // outlive the page.
    PlayerPageActions actions() {
        PlayerPageActions a;
        a.navigate = [this](Routes route) { routes.push_back(route); };
        a.openDrawer = [this](MenuDrawerArgs args) { drawers.push_back(args.offline); };
        a.feedbackCubit = [this] { return testing::makeFeedbackWidgetCubit(feedback); };
        a.loadCover = [this](QString) -> QCoro::Task<QPixmap> {
            // Checked at the time of the load, so the field is set before the page is shown. The
            // exception reaches the page when it awaits the task.
            if (!coverLoads) {
                throw std::runtime_error("offline");
            }
            co_return QPixmap(":/packages/design_system/assets/images/cover_playlist.png");
        };
        return a;
    }

    // A shown page whose holder is initialised and whose warnings check has run.
    std::unique_ptr<PlayerPage> readyPage(QSize size = {800, 800}) {
        auto cubit = makeCubit();
        // Runs before the page exists, so the page is built on a settled state. A page shown while
        // still loading would start initialize() by itself. whenIdle lets the clock move on when
        // the task waits, which it does for 500 ms if the predictor already has the mix.
        run(cubit->initialize(), Advance::whenIdle);
        drain();
        auto page = std::make_unique<PlayerPage>(cubit, actions());
        page->resize(size);
        page->show();
        // Lets what showing the page has started, such as the cover load, come to its end before
        // the test looks.
        drain();
        return page;
    }

    // A missing view gives a text with its name, such as "<missing Position>", so the comparison
    // fails with a readable message instead of a null pointer being used.
    static QString text(const QWidget& root, const char* name) {
        auto* view = root.findChild<SmartText*>(name);
        return view ? view->text() : QString("<missing %1>").arg(name);
    }
    // Null when there is no such button. Hidden buttons are found too, so visibility has to be
    // checked apart.
    static QAbstractButton* button(const QWidget& root, const char* name) {
        return root.findChild<QAbstractButton*>(name);
    }

    MixPtr mix;
    // Both permissions by default, so both controls are shown unless a test gives fewer. An empty
    // value is the case without zone data.
    std::optional<PlayerData> playerData = zone({"skip_song", "pause_song"});
    std::shared_ptr<FakePlayerAudio> audio = std::make_shared<FakePlayerAudio>();
    std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
    std::shared_ptr<DownloadCubit> downloads;
    std::shared_ptr<FakePredictor> predictor = std::make_shared<FakePredictor>();
    std::shared_ptr<testing::FakeVolumeManager> volume = [] {
        auto v = std::make_shared<testing::FakeVolumeManager>();
        // Well above the limit of 20 under which the low volume alert appears, so other tests
        // start without alerts.
        v->volume = 80;
        return v;
    }();
    bool coverLoads = true;
    std::vector<Routes> routes;
    std::vector<bool> drawers;
    std::shared_ptr<testing::FakeFeedbackRepository> feedback =
        std::make_shared<testing::FakeFeedbackRepository>();
};

TEST_F(PlayerPageTest, InitializePreparesThePredictorOnlyForAnotherMix) {
    for (bool sameMix : {false, true}) {
        predictor->inits = 0;
        // 99 is another mix than the fixture's 7 and needs init(). With 7 the predictor is left
        // alone, and initialize() takes 500 ms of the clock instead of none.
        predictor->id = sameMix ? mix->id : 99;
        auto cubit = makeCubit();
        const DateTime start = virtualClock().now();
        run(cubit->initialize(), Advance::whenIdle);
        EXPECT_EQ(predictor->inits, sameMix ? 0 : 1) << sameMix;
        // Exact equality works because the test clock moves just as far as the task waits.
        EXPECT_EQ(virtualClock().now() - start, sameMix ? Microseconds(500ms) : Microseconds(0))
            << sameMix;
        EXPECT_EQ(cubit->state(), PlayerPageState(PlayerPageReady{mix, true, true}));
        // Work that initialize() left behind, such as the warnings check, runs out before this
        // round's holder goes.
        drain();
    }
}

TEST_F(PlayerPageTest, WithoutZoneDataOrMixTheInitializeErrorIsShown) {
    // Emptied before the holder runs, as the function given to it reads this field when called.
    playerData.reset();
    auto cubit = makeCubit();
    // The failure does not come out of run(): initialize() catches it and turns it into the error
    // state.
    run(cubit->initialize(), Advance::whenIdle);
    const auto* error = std::get_if<PlayerPageError>(&cubit->state());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error.title(), "It was not possible to initialize the player");
    EXPECT_EQ(error->error.description(), "There was an error initializing the player:");
    EXPECT_EQ(error->error.retryDelay(), 300s);
    // Built on a holder that has already failed, so the page has to show the error from the first
    // state it sees, without a change to react to.
    PlayerPage page(cubit, actions());
    page.resize(800, 800);
    page.show();
    drain();
    auto* view = page.findChild<ErrorView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->description()->text(), "There was an error initializing the player:");
    EXPECT_EQ(audio->pauses + audio->skips, 0);
}

TEST_F(PlayerPageTest, ShowingTheLoadingPageStartsInitializeOnce) {
    // Not initialised here, unlike in readyPage(), because the page itself is to start it.
    auto cubit = makeCubit();
    PlayerPage page(cubit, actions());
    page.resize(800, 800);
    // Building and sizing the page starts nothing yet; the first show does.
    EXPECT_TRUE(std::holds_alternative<PlayerPageLoading>(cubit->state()));
    page.show();
    // Hiding and showing again before the loop has run would start a second initialize() if the
    // page did not keep to one.
    page.hide();
    page.show();
    virtualClock().advance(1s);
    drain();
    EXPECT_EQ(predictor->inits, 1);
    EXPECT_TRUE(std::holds_alternative<PlayerPageReady>(cubit->state()));
    EXPECT_NE(page.findChild<QWidget*>("Playing view"), nullptr);
}

// One row of the table below: what the zone permits, whether a silence plays, and which controls
// are then visible.
struct ControlsCase {
    std::vector<std::string> permissions;
    bool silence;
    bool pauseShown;
    bool skipShown;
};

TEST_F(PlayerPageTest, ControlsFollowThePermissionsAndHideDuringSilence) {
    const ControlsCase cases[] = {
        {{"pause_song", "skip_song"}, false, true, true},
        {{"pause_song"}, false, true, false},
        {{"skip_song"}, false, false, true},
        {{}, false, false, false},
        {{"pause_song", "skip_song"}, true, false, false},
    };
    for (const auto& c : cases) {
        playerData = zone(c.permissions);
        // Set before the page is made, so the first item the page receives already decides the
        // controls. In the last row the silence hides both controls although both are permitted.
        audio->setCurrent(c.silence ? SilenceMediaItem::create()
                                    : toMediaItem(*mix->radios[0]->segments[0]->songs[0]),
                          c.silence);
        auto page = readyPage();
        // Names the row in a failure message: "2" and "2s" tell the song and the silence with both
        // permissions apart.
        const std::string label = std::to_string(c.permissions.size()) + (c.silence ? "s" : "");
        ASSERT_NE(button(*page, PlayerPage::pauseButtonName), nullptr);
        // A control that is not permitted is hidden and not removed, which is why the button above
        // must exist in each row.
        EXPECT_EQ(button(*page, PlayerPage::pauseButtonName)->isVisible(), c.pauseShown) << label;
        EXPECT_EQ(button(*page, PlayerPage::skipButtonName)->isVisible(), c.skipShown) << label;
        // The feedback entry points stay whatever the permissions.
        EXPECT_TRUE(button(*page, PlayerPage::likeButtonName)->isVisible()) << label;
        EXPECT_TRUE(button(*page, PlayerPage::dislikeButtonName)->isVisible()) << label;
    }
}

TEST_F(PlayerPageTest, ControlsRunTheHandlerAndAreDisabledDuringAnAdvert) {
    audio->setCurrent(toMediaItem(*mix->radios[0]->segments[0]->songs[0]));
    auto page = readyPage();
    auto* pause = button(*page, PlayerPage::pauseButtonName);
    auto* skip = button(*page, PlayerPage::skipButtonName);
    // The four clicks are made in a row and drained once, so opening the dialog and leaving for
    // the library do not keep pause and skip from reaching the player.
    QTest::mouseClick(pause, Qt::LeftButton);
    QTest::mouseClick(skip, Qt::LeftButton);
    QTest::mouseClick(button(*page, PlayerPage::dislikeButtonName), Qt::LeftButton);
    QTest::mouseClick(button(*page, PlayerPage::backButtonName), Qt::LeftButton);
    drain();
    EXPECT_EQ(audio->pauses, 1);
    EXPECT_EQ(audio->skips, 1);
    // The dislike control opened its dialog.
    EXPECT_NE(NegativeFeedbackModal::shown(), nullptr);
    EXPECT_EQ(routes, std::vector<Routes>{Routes::library});

    MediaItem advert;
    advert.id = "900";
    advert.title = "Summer sale";
    // Climbs from the widget to its parents and gives the opacity of the first effect it meets, or
    // 1.0 when there is none. Without the climb a button in a dimmed row would look undimmed.
    const auto opacityOf = [](const QWidget* widget) {
        // The feedback control dims the row that holds its buttons.
        for (; widget; widget = widget->parentWidget()) {
            if (const auto* effect =
                    qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect())) {
                return effect->opacity();
            }
        }
        return 1.0;
    };
    // Full opacity before the advert, so that the lower value below is caused by it.
    EXPECT_EQ(opacityOf(skip), 1.0);
    EXPECT_EQ(opacityOf(pause), 1.0);
    audio->setCurrent(advert, false, true);
    drain();
    // An advert disables the controls but leaves them visible, while a silence hides them.
    EXPECT_TRUE(pause->isVisible());
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_FALSE(skip->isEnabled());
    // Drawn as refused, as like and dislike are.
    const double likeOpacity = opacityOf(button(*page, PlayerPage::likeButtonName));
    EXPECT_LT(likeOpacity, 1.0);
    // Compared with the like button and not with a fixed number, so the shade may change as long
    // as the controls share it.
    EXPECT_EQ(opacityOf(skip), likeOpacity);
    EXPECT_EQ(opacityOf(pause), likeOpacity);
    QTest::mouseClick(pause, Qt::LeftButton);
    QTest::mouseClick(skip, Qt::LeftButton);
    drain();
    // Still one each from the clicks before the advert: a click on a disabled button reaches
    // nothing.
    EXPECT_EQ(audio->pauses, 1);
    EXPECT_EQ(audio->skips, 1);

    // The default flags of setCurrent() end the advert, and the same button objects must come back
    // to life.
    audio->setCurrent(toMediaItem(*mix->radios[0]->segments[0]->songs[1]));
    drain();
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_TRUE(skip->isEnabled());
    EXPECT_EQ(opacityOf(skip), 1.0);
    EXPECT_EQ(opacityOf(pause), 1.0);
}

TEST_F(PlayerPageTest, CurrentItemAndProgressFollowTheHandler) {
    // 187 seconds are 3 * 60 + 7, shown as "3:07".
    audio->length = Microseconds(187s);
    audio->setCurrent(toMediaItem(*mix->radios[0]->segments[0]->songs[0]));
    auto page = readyPage();
    EXPECT_EQ(text(*page, "Current item"), "Artist 11000 - Title 11000");
    // The end itself still counts as a position, so 187 s gives "3:07". Past it, 200 s is shown as
    // "0:00" and not held at the end, and a negative position also reads "0:00".
    const std::pair<Microseconds, const char*> positions[] = {
        {Microseconds(65s), "1:05"},
        {Microseconds(-1s), "0:00"},
        {Microseconds(200s), "0:00"},  // beyond the known duration
        {Microseconds(187s), "3:07"},
    };
    for (const auto& [position, shown] : positions) {
        audio->positionStream.add(position);
        drain();
        EXPECT_EQ(text(*page, "Position"), shown) << position.count();
        EXPECT_EQ(text(*page, "Duration"), "3:07");
    }
    // An item without an artist shows its title alone; a silence shows no times.
    MediaItem untitled;
    untitled.id = "5";
    untitled.title = "Only a title";
    audio->setCurrent(untitled);
    drain();
    EXPECT_EQ(text(*page, "Current item"), "Only a title");
    // The duration is still 187 s and a position of 12 s follows, so the zeros below come from the
    // silence and not from missing values.
    audio->setCurrent(SilenceMediaItem::create(), true);
    audio->positionStream.add(Microseconds(12s));
    drain();
    EXPECT_EQ(text(*page, "Position"), "0:00");
    EXPECT_EQ(text(*page, "Duration"), "0:00");
}

// Counts the paint events of each widget below `root`, by object name.
class PaintCounter : public QObject {
public:
    // Installed on the application, so it sees the events of all widgets, including children made
    // later. eventFilter() narrows them down to the page.
    explicit PaintCounter(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(target);
        // The cast gives null for objects that are no widgets. isAncestorOf() does not count the
        // widget itself, hence the separate comparison with the root.
        if (event->type() == QEvent::Paint && widget &&
            (widget == root_ || root_->isAncestorOf(widget))) {
            // Widgets without a name are counted together under their class name, so an unexpected
            // repaint still shows in a failure message.
            ++counts[widget->objectName().isEmpty() ? std::string(widget->metaObject()->className())
                                                    : widget->objectName().toStdString()];
        }
        // The event is passed on; returning true would swallow it and keep the widget from being
        // painted.
        return false;
    }
    std::map<std::string, int> counts;

private:
    QWidget* root_;
};

TEST_F(PlayerPageTest, AnAdvancingPositionRepaintsItsTextAndTrackAlone) {
    audio->length = Microseconds(187s);
    audio->setCurrent(toMediaItem(*mix->radios[0]->segments[0]->songs[0]));
    auto page = readyPage();
    // A first position goes in before the counter exists, so the change from the initial display
    // is not counted.
    audio->positionStream.add(Microseconds(1s));
    drain();
    PaintCounter counter(page.get());
    // Positions 0:10 to 0:40, each drained on its own: without that, several updates could merge
    // into one paint.
    for (int second = 10; second <= 40; second += 10) {
        audio->positionStream.add(Microseconds(std::chrono::seconds(second)));
        drain();
    }
    EXPECT_GT(counter.counts["Position"], 0);
    EXPECT_GT(counter.counts["Progress bar"], 0);
    // The two permitted names are taken out, and the map must then be empty. Comparing whole maps
    // prints the name and count of whatever else was painted.
    counter.counts.erase("Position");
    counter.counts.erase("Progress bar");
    EXPECT_EQ(counter.counts, (std::map<std::string, int>{}))
        << "what lies under the position text and the track is painted again";
}

TEST_F(PlayerPageTest, TimesAreWrittenAsMinutesOrHours) {
    // Hours appear from 3600 s on, and minutes then get two digits: 3729 is 3600 + 2 * 60 + 9, so
    // "1:02:09". Below that the minutes stand unpadded, as in "0:07", and a negative time reads as
    // zero.
    const std::pair<std::chrono::seconds, const char*> cases[] = {
        {0s, "0:00"},       {7s, "0:07"},       {187s, "3:07"}, {3599s, "59:59"},
        {3600s, "1:00:00"}, {3729s, "1:02:09"}, {-5s, "0:00"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(formatPlayerTime(time), text) << time.count();
    }
}

TEST_F(PlayerPageTest, MutedAndOfflineShowTwoAlertsUntilBothAreClosed) {
    volume->muted = true;
    // Above the low volume limit, so being muted is the one sound warning here.
    volume->volume = 60;
    monitor->kind = ConnectionKind::none;
    auto page = readyPage();
    ASSERT_EQ(page->cubit()->currentWarnings(),
              (std::vector<WarningEnum>{WarningEnum::audioMuted, WarningEnum::noInternet}));
    auto alerts = page->alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]->textView()->text(), "Warning! Audio is muted");
    EXPECT_EQ(alerts[1]->textView()->text(), "There is no internet connection");
    EXPECT_TRUE(page->header()->alertsShown());
    // The drawer opened from this page says the player is offline.
    QTest::mouseClick(page->findChild<QWidget*>("Open drawer button"), Qt::LeftButton);
    EXPECT_EQ(drawers, std::vector<bool>{true});

    QTest::mouseClick(alerts[0]->findChild<QWidget*>(AlertWidget::closeButtonName), Qt::LeftButton);
    drain();
    // Read again from the page, because the list taken earlier still holds the alert that was
    // closed.
    ASSERT_EQ(page->alerts().size(), 1u);
    EXPECT_EQ(page->alerts()[0]->textView()->text(), "There is no internet connection");
    EXPECT_TRUE(page->header()->alertsShown());
    QTest::mouseClick(page->alerts()[0]->findChild<QWidget*>(AlertWidget::closeButtonName),
                      Qt::LeftButton);
    drain();
    EXPECT_TRUE(page->alerts().empty());
    // The header keeps its alert look while one alert is left and drops it with the last.
    EXPECT_FALSE(page->header()->alertsShown());
}

TEST_F(PlayerPageTest, LowVolumeWarnsBelowTwentyPerCentAndOnlineDrawerSaysSo) {
    // 19 and 20 lie on both sides of the limit: 20 itself does not warn. Volume 0 without mute
    // counts as low volume, not as muted.
    const std::pair<int, bool> cases[] = {{0, true}, {19, true}, {20, false}, {100, false}};
    for (const auto& [percent, warned] : cases) {
        volume->volume = percent;
        // A new page for each volume, since the warnings check belongs to initialize().
        auto page = readyPage();
        const auto& warnings = page->cubit()->currentWarnings();
        EXPECT_EQ(warnings == std::vector<WarningEnum>{WarningEnum::audioVolume}, warned)
            << percent;
        // Together with the line above this leaves two results: the volume warning alone, or no
        // warning at all.
        EXPECT_EQ(warnings.empty(), !warned) << percent;
    }
    drawers.clear();
    // The volume is 100 from the last row and the connection is up, so the drawer opens from a
    // page without alerts.
    auto page = readyPage();
    QTest::mouseClick(page->findChild<QWidget*>("Open drawer button"), Qt::LeftButton);
    EXPECT_EQ(drawers, std::vector<bool>{false});
}

// Without a sound device the music is not heard whatever the volume: the alert stands while
// none is open and goes by itself when one opens, and comes back with the next loss.
TEST_F(PlayerPageTest, WithoutASoundDeviceAnAlertStandsUntilOneOpens) {
    const std::pair<const char*, QString> languages[] = {
        {"en-US", "Warning! No sound device found: the music cannot be heard"},
        {"es-ES", "¡Atención! No se encuentra ningún dispositivo de sonido: la música no se oye"},
    };
    for (const auto& [language, shown] : languages) {
        SCOPED_TRACE(language);
        AppLocalizations::installForPreferredLanguages({language});
        // Added before the page is made: the stream replays its last value, so a page that starts
        // without a device shows the alert at once.
        audio->outputs.add(SoundOutput::none);
        auto page = readyPage({800, 1280});
        ASSERT_EQ(page->alerts().size(), 1u);
        EXPECT_EQ(page->alerts()[0]->textView()->text(), shown);
        EXPECT_TRUE(page->header()->alertsShown());
        EXPECT_FALSE(testing::saveScreen(*page, QString("player_no_sound_device_%1").arg(language),
                                         {800, 1280})
                         .isEmpty());

        // No close button is clicked here; the alert has to go because of the new output alone.
        audio->outputs.add(SoundOutput::device);
        drain();
        EXPECT_TRUE(page->alerts().empty());
        EXPECT_FALSE(page->header()->alertsShown());

        // The alert must return after having gone once, so its removal may not mark it as
        // dismissed for good.
        audio->outputs.add(SoundOutput::none);
        drain();
        ASSERT_EQ(page->alerts().size(), 1u);
        EXPECT_EQ(page->alerts()[0]->textView()->text(), shown);
        audio->outputs.add(SoundOutput::device);
        drain();
    }
    // A device that opens leaves the other warnings as they were.
    volume->muted = true;
    audio->outputs.add(SoundOutput::none);
    auto page = readyPage();
    EXPECT_EQ(page->cubit()->currentWarnings().size(), 2u);
    audio->outputs.add(SoundOutput::device);
    drain();
    // Taking away the device warning must remove that one entry and not clear the list.
    EXPECT_EQ(page->cubit()->currentWarnings(), std::vector<WarningEnum>{WarningEnum::audioMuted});
}

TEST_F(PlayerPageTest, FeedbackGivenTwiceAddsOneAlert) {
    auto page = readyPage();
    // Both calls come before the drain, so the second meets the warning of the first already in
    // the list, or about to be.
    page->cubit()->addFeedbackWarning();
    page->cubit()->addFeedbackWarning();
    drain();
    ASSERT_EQ(page->alerts().size(), 1u);
    EXPECT_EQ(page->alerts()[0]->textView()->text(), "Thanks for your feedback.");
}

TEST_F(PlayerPageTest, FeedbackOnTheCurrentSongIsThankedOnceTheServerAccepted) {
    const SongPtr song = mix->radios[0]->segments[0]->songs[2];
    audio->setCurrent(toMediaItem(*song));
    // The answer takes one second of the clock, which leaves a moment between the click and the
    // server's consent for the test to look at.
    feedback->sendDelay = 1s;
    auto page = readyPage();
    QTest::mouseClick(button(*page, PlayerPage::likeButtonName), Qt::LeftButton);
    drain();
    // The feedback is under way but not accepted yet, so there are no thanks so far.
    EXPECT_TRUE(page->alerts().empty());
    virtualClock().advance(1s);
    drain();
    ASSERT_EQ(feedback->sent.size(), 1u);
    EXPECT_EQ(feedback->sent[0].first, "A");
    // The pointers are equal: what is sent is the mix's own song, found through the current media
    // item.
    EXPECT_EQ(feedback->sent[0].second, song);
    ASSERT_EQ(page->alerts().size(), 1u);
    EXPECT_EQ(page->alerts()[0]->textView()->text(), "Thanks for your feedback.");

    // A dislike for the second reason: the dialog lies over the page and closes on confirm.
    QTest::mouseClick(button(*page, PlayerPage::dislikeButtonName), Qt::LeftButton);
    drain();
    auto* dialog = NegativeFeedbackModal::shown();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), page.get());
    // The dialog is a child of the page and covers it fully, so it also lies over the controls
    // below it.
    EXPECT_EQ(dialog->geometry(), page->rect());
    // Index 1 is the second reason; it is sent as "C" below, while the like above was "A".
    QTest::mouseClick(dialog->reasonButtons().at(1), Qt::LeftButton);
    // Found by searching the page, which works because the dialog is its child.
    QTest::mouseClick(button(*page, NegativeFeedbackModal::confirmButtonName), Qt::LeftButton);
    drain();
    EXPECT_EQ(NegativeFeedbackModal::shown(), nullptr);
    virtualClock().advance(1s);
    drain();
    ASSERT_EQ(feedback->sent.size(), 2u);
    EXPECT_EQ(feedback->sent[1].first, "C");
    EXPECT_EQ(feedback->sent[1].second, song);
    // The thanks from the like are still open, so the second acceptance adds no further alert.
    EXPECT_EQ(page->alerts().size(), 1u);
}

TEST_F(PlayerPageTest, WithoutASongTheFeedbackControlIsInertAndTheKindsComeOnce) {
    MediaItem advert;
    advert.id = "900";
    advert.title = "Summer sale";
    // Each item with the flags setCurrent() needs for it: the first for a silence, the second for
    // an advert.
    const std::pair<MediaItem, std::pair<bool, bool>> items[] = {
        {SilenceMediaItem::create(), {true, false}},
        {advert, {false, true}},
    };
    // One page for all items, made before any item is set, so the later checks also show the
    // buttons changing on a living page.
    auto page = readyPage();
    auto* like = button(*page, PlayerPage::likeButtonName);
    auto* dislike = button(*page, PlayerPage::dislikeButtonName);
    ASSERT_NE(like, nullptr);
    for (const auto& [item, kind] : items) {
        audio->setCurrent(item, kind.first, kind.second);
        drain();
        // The like button stays in place while it is refused, in contrast to pause and skip, which
        // a silence hides.
        EXPECT_TRUE(like->isVisible()) << item.title;
        EXPECT_FALSE(like->isEnabled()) << item.title;
        EXPECT_FALSE(dislike->isEnabled()) << item.title;
        QTest::mouseClick(like, Qt::LeftButton);
        QTest::mouseClick(dislike, Qt::LeftButton);
        drain();
        EXPECT_EQ(NegativeFeedbackModal::shown(), nullptr) << item.title;
    }
    audio->setCurrent(toMediaItem(*mix->radios[0]->segments[0]->songs[0]));
    drain();
    EXPECT_TRUE(like->isEnabled());
    EXPECT_TRUE(dislike->isEnabled());
    EXPECT_EQ(feedback->sendings, 0);
    // The page's state changes do not fetch the kinds again.
    EXPECT_EQ(feedback->fetches, 1);
}

TEST_F(PlayerPageTest, DownloadStateFollowsTheCountsOfTheMix) {
    auto page = readyPage();
    EXPECT_EQ(text(*page, "Mix songs"), "40 songs");
    EXPECT_EQ(text(*page, "Mix download"), "Downloading 0/40");
    // The counts are keyed by mix id, and the page's mix is 7. In the second row 40 of 40 is
    // complete whatever mix 8 has, and in the third row the 40 files of mix 8 do not count for mix
    // 7, which stands at 0.
    const std::pair<DownloadCubit::MixDownloadCounts, const char*> cases[] = {
        {{{7, 12}}, "Downloading 12/40"},
        {{{7, 40}, {8, 3}}, "Downloaded"},
        {{{8, 40}}, "Downloading 0/40"},
    };
    for (const auto& [counts, shown] : cases) {
        downloads->mixDownloadCounts().add(counts);
        drain();
        EXPECT_EQ(text(*page, "Mix download"), shown);
        // The layout takes up the new text length first; the visible lines are read after that.
        testing::settleLayouts();
        // The line makes room for the longer text instead of clipping it.
        EXPECT_EQ(page->findChild<SmartText*>("Mix download")->visibleLines(), QStringList{shown});
    }
}

// Beside the download state, the time the stored files of the mix play, as each download
// ends (40 songs of 3 minutes, two at a time, ten seconds each).
TEST_F(PlayerPageTest, TheOfflineTimeGrowsAsDownloadsFinish) {
    std::vector<SongPtr> songs;
    for (std::int64_t id = 1; id <= 40; ++id) {
        // The urls have to differ, as the repository stores by url. 180 seconds a song makes the
        // minutes below easy to follow.
        songs.push_back(testing::makeSong(
            id, 11, 180, "https://music.example/songs/" + std::to_string(id) + ".mp3"));
    }
    // Mix and cubit are replaced before readyPage(), because the holder gets the downloads when it
    // is made.
    mix = makeMix(7, {makeRadio(1, {makeSegment(11, songs)})});
    auto repository = std::make_shared<TimedDownloads>();
    downloads = std::make_shared<DownloadCubit>(repository);
    auto page = readyPage();
    EXPECT_EQ(text(*page, "Mix offline time"), "0 min offline");
    // Started but not awaited, so the test can move the clock in between. The task is kept in a
    // local and finished at the end.
    auto sync = downloads->sync({mix}, {});
    // One millisecond before the first downloads end, so nothing may be counted yet. The missing
    // millisecond follows below.
    virtualClock().advance(TimedDownloads::takes - 1ms);
    drain();
    EXPECT_EQ(text(*page, "Mix offline time"), "0 min offline");
    virtualClock().advance(1ms);
    drain();
    EXPECT_EQ(text(*page, "Mix download"), "Downloading 2/40");
    // Two files of 3 minutes have ended together, which makes 6 minutes.
    EXPECT_EQ(text(*page, "Mix offline time"), "6 min offline");
    // 40 files, two at a time, need 20 rounds of ten seconds, 200 in all. The limit of 600 keeps a
    // stuck download from looping forever, and the texts below then fail.
    for (int second = 0; second < 600 && repository->stored.size() < 40; ++second) {
        virtualClock().advance(1s);
    }
    drain();
    EXPECT_EQ(text(*page, "Mix download"), "Downloaded");
    // 40 * 3 minutes are 120, written as hours and not as "120 min".
    EXPECT_EQ(text(*page, "Mix offline time"), "2 h offline");
    // Runs the sync to its end before the locals it works with go away.
    run(std::move(sync));
}

TEST_F(PlayerPageTest, CoverFailureShowsTheNoConnectionText) {
    for (bool loads : {true, false}) {
        coverLoads = loads;
        auto page = readyPage();
        auto* failure = page->findChild<SmartText*>("Cover failure");
        ASSERT_NE(failure, nullptr);
        // The failure text exists in both cases and is merely hidden when the cover loads, so its
        // content can be checked either way.
        EXPECT_EQ(failure->isVisible(), !loads);
        EXPECT_EQ(failure->text(), "There is no internet connection");
    }
}

TEST_F(PlayerPageTest, CurrentSongIsTheSongOfTheCurrentItem) {
    auto cubit = makeCubit();
    // Just the holder is needed here, without a page or initialize(): the song is looked up from
    // the current item when asked for.
    const SongPtr song = mix->radios[0]->segments[0]->songs[3];
    audio->setCurrent(toMediaItem(*song));
    // Equal pointers: the song of the mix itself is given back and not one built from the media
    // item.
    EXPECT_EQ(cubit->currentSong(), song);
    audio->setCurrent(SilenceMediaItem::create(), true);
    try {
        (void)cubit->currentSong();
        // Reached when nothing was thrown. The try block is used instead of a plain throw check
        // because the message matters as well.
        ADD_FAILURE() << "a silence is no song";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "There is no current song");
    }
}

TEST_F(PlayerPageTest, TextsSwitchWithTheLanguage) {
    // Mute, no connection and volume 0 together give three warnings at once, which also fixes
    // their order in the lists below.
    volume->muted = true;
    monitor->kind = ConnectionKind::none;
    volume->volume = 0;
    // Pushed before either page is made and never again, so each new page has to pick up the
    // latest counts by itself.
    downloads->mixDownloadCounts().add({{7, 12}});
    struct Expected {
        bool spanish;
        const char* header;
        const char* download;
        std::vector<QString> alerts;
    };
    const Expected cases[] = {
        {false,
         "Listening to: ",
         "Downloading 12/40",
         {"Warning! Audio is muted", "Warning! Low volumen", "There is no internet connection"}},
        {true,
         "Escuchando: ",
         "Descargando 12/40",
         {"¡Atención! El dispositivo esta en silencio", "¡Atención! Volumen bajo",
          "No hay conexión a Internet"}},
    };
    for (const auto& c : cases) {
        // Regions other than those used elsewhere: "es-MX" still has to give Spanish, and "fr-FR",
        // for which there are no texts, falls back to English.
        AppLocalizations::installForPreferredLanguages({c.spanish ? "es-MX" : "fr-FR"});
        auto page = readyPage();
        EXPECT_EQ(text(*page, "Header title"), c.header);
        EXPECT_EQ(text(*page, "Mix download"), c.download);
        EXPECT_EQ(text(*page, "Mix hours"), c.spanish ? "2 horas" : "2 hours");
        EXPECT_EQ(text(*page, "Mix offline time"),
                  c.spanish ? "0 min sin conexión" : "0 min offline");
        std::vector<QString> shown;
        for (auto* alert : page->alerts()) {
            shown.push_back(alert->textView()->text());
        }
        EXPECT_EQ(shown, c.alerts);
    }
}

TEST_F(PlayerPageTest, RendersInBothLanguagesAndSizes) {
    // 214 seconds give "3:34"; the position of 83 seconds pushed below gives "1:23".
    audio->length = Microseconds(214s);
    auto item = toMediaItem(*mix->radios[0]->segments[0]->songs[0]);
    item.artist = "Nina Simone";
    item.title = "Feeling Good";
    audio->setCurrent(item);
    PlaybackState playing;
    playing.playing = true;
    // The page is drawn as playing. This comes from the playback state, as FakePlayerAudio does
    // not derive one from its other fields.
    audio->states.add(playing);
    volume->muted = true;
    monitor->kind = ConnectionKind::none;
    downloads->mixDownloadCounts().add({{7, 12}});
    for (bool spanish : {false, true}) {
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            auto page = readyPage(size);
            // Pushed again for each page, because the position stream, unlike the item stream, is
            // no replaying one.
            audio->positionStream.add(Microseconds(83s));
            drain();
            const QString name = QString("player_%1_%2x%3")
                                     .arg(spanish ? "es" : "en")
                                     .arg(size.width())
                                     .arg(size.height());
            // An empty result means that no picture was saved.
            EXPECT_FALSE(testing::saveScreen(*page, name, size).isEmpty());
        }
    }
}

TEST_F(PlayerPageTest, RendersTheDislikeDialogOverThePage) {
    auto item = toMediaItem(*mix->radios[0]->segments[0]->songs[0]);
    audio->setCurrent(item);
    for (bool spanish : {false, true}) {
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            auto page = readyPage(size);
            QTest::mouseClick(button(*page, PlayerPage::dislikeButtonName), Qt::LeftButton);
            drain();
            // Checked before the picture is taken, which would otherwise show a page without the
            // dialog.
            ASSERT_NE(NegativeFeedbackModal::shown(), nullptr);
            const QString name = QString("player_feedback_dialog_%1_%2x%3")
                                     .arg(spanish ? "es" : "en")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_FALSE(testing::saveScreen(*page, name, size).isEmpty());

            // The kinds could not be fetched: the text sits between the controls.
            feedback->failFetch = true;
            auto failed = readyPage(size);
            feedback->failFetch = false;
            auto* error = button(*failed, FeedbackWidget::errorTextName);
            ASSERT_NE(error, nullptr);
            EXPECT_TRUE(error->isVisible());
            const QString errorName = QString("player_feedback_error_%1_%2x%3")
                                          .arg(spanish ? "es" : "en")
                                          .arg(size.width())
                                          .arg(size.height());
            EXPECT_FALSE(testing::saveScreen(*failed, errorName, size).isEmpty());
            // Both rectangles are mapped to the page's coordinates. The widgets have different
            // parents, so their own positions could not be compared.
            const QRect shown(error->mapTo(failed.get(), QPoint()), error->size());
            EXPECT_TRUE(failed->rect().contains(shown));
            for (const char* control : {PlayerPage::pauseButtonName, PlayerPage::skipButtonName}) {
                auto* other = button(*failed, control);
                const QRect at(other->mapTo(failed.get(), QPoint()), other->size());
                // The error text must lie inside the page and touch neither pause nor skip, in
                // both languages and both orientations, since the room between the controls
                // differs.
                EXPECT_FALSE(at.intersects(shown)) << control;
            }
        }
    }
}

}  // namespace
}  // namespace melvora
