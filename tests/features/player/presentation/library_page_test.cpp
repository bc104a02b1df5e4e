// The library page over the whole wiring: the real mix holder, predictor and audio handler
// on a fake player, a zone served by the fake API, and the test clock.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/views/error_view.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/common/routes/routes.hpp"
#include "features/common/wired_zone.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/domain/audio_handler/mv_audio_handler.hpp"
#include "features/player/domain/cubits/mix_cubit.hpp"
#include "features/player/domain/cubits/reproduction_algorithm_cubit.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/player/presentation/cubits/library_page_cubit.hpp"
#include "features/player/presentation/library_page.hpp"
#include "features/sessions/domain/cubits/session_cubit.hpp"
#include "features/splash/presentation/cubits/splash_page_cubit.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/helpers/secure_storage/secure_storage.hpp"
#include "platform/service_locator.hpp"
#include "support/event_loop_test.hpp"
#include "support/paced_clock.hpp"
#include "support/screen_capture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// Resource path of the cover the tests expect on an element whose mix has no cover address. It is
// loaded again in the test and compared pixel by pixel.
constexpr const char* placeholderCover =
    ":/packages/design_system/assets/images/cover_playlist.png";

// A cover of our own: a colour made from the number in the picture's name.
QPixmap madeCover(const QString& url) {
    // The last path part up to its first dot is the number: ".../102.png" gives 102, 102 * 67 is
    // 6834, and 6834 % 360 is hue 354. A name that is no number counts as 0 and gets hue 0. The
    // same address gives the same picture each time, so a test can rebuild the expected cover.
    const int hue = url.section('/', -1).section('.', 0, 0).toInt() * 67 % 360;
    QPixmap picture(240, 240);
    picture.fill(QColor::fromHsv(hue, 120, 200));
    QPainter painter(&picture);
    painter.setPen(QPen(Qt::white, 12));
    painter.drawEllipse(QRect(60, 60, 120, 120));
    return picture;
}

// Fixture that starts the wired program on the test clock and offers steps that both act and wait.
// The pages' callbacks write into this object's fields, so a page must not outlive the fixture;
// the tests keep their pages as locals.
class LibraryPageTest : public testing::EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        useFileLogger();
        MelvoraTheme::loadFonts();
        AppLocalizations::installForPreferredLanguages({"en-US"});
        // Built after the base class has been set up, since the zone takes the test's clock and
        // its temporary directory.
        wired = std::make_unique<testing::WiredZone>(virtualClock(), tempDir());
        // The night mix's only radio has no cover.
        for (auto& radio : wired->zone.radios["data"]) {
            if (radio["id"] == 105) {
                radio["cover"] = "";
            }
        }
        // Installed after the radio above was changed, so that the empty cover is part of what the
        // fake API is given.
        wired->zone.install(*wired->api);
    }

    void TearDown() override {
        // The log is printed for a failed test alone, before the teardown steps below can add
        // their own lines to it.
        if (HasFailure()) {
            std::cerr << "The program's log:\n" << logText();
        }
        // The rendering test ends in Spanish. Going back to English here keeps the language one
        // test chose away from the next.
        AppLocalizations::installForPreferredLanguages({"en-US"});
        // The timer is cancelled before the clock is stepped far ahead below. A test that ended
        // before any session holder was registered gets null here and skips this.
        if (auto sessions = locator().get<SessionCubit>()) {
            sessions->cancelTimer();
        }
        runStepping(handler()->stop());
        // What the program started runs out before the clock goes: with the servers gone,
        // the downloads and deliveries fail fast.
        wired->api.reset();
        // Both servers have to be gone before the loop below: while a file is held by the host, a
        // download could wait on it for the whole loop.
        wired->files.reset();
        const auto downloads = locator().get<DownloadCubit>();
        // Ends as soon as no download runs, and after at most 900 steps of one second of the test
        // clock, so a sync that never finishes cannot hang the teardown.
        for (int second = 0; second < 900 && downloads->isSyncing(); ++second) {
            elapse(1s, 1s);
        }
        // These 40 seconds pass even when no download was running, because the deliveries
        // mentioned above are not covered by isSyncing().
        elapse(40s, 1s);
        EventLoopTest::TearDown();
    }

    // The program's objects are looked up at each call and not kept in fields, so the fixture
    // itself does not hold on to them between calls.
    static ServiceLocator& locator() { return ServiceLocator::instance(); }
    std::shared_ptr<MVAudioHandler> handler() { return locator().get<MVAudioHandler>(); }
    std::shared_ptr<MixCubit> mixes() { return locator().get<MixCubit>(); }

    // Takes the task by value and moves it on, because a QCoro task cannot be copied. Used for
    // program work that needs the test clock to move while it runs.
    void runStepping(QCoro::Task<> task) {
        testing::PacedClock(virtualClock()).run(std::move(task));
    }
    void elapse(std::chrono::milliseconds span,
                std::chrono::milliseconds step = testing::PacedClock::defaultStep) {
        testing::PacedClock(virtualClock()).elapse(span, step);
    }

    // The program started and playing the first mix on the player route.
    void startPlaying() {
        // The three checks below are the common ground of the tests: player route, sound on, mix
        // 10 current. A failed ASSERT returns from this helper and not from the test that called
        // it, and it is also why the helper returns void.
        runStepping(locator().get<SplashPageCubit>()->startApp());
        ASSERT_EQ(currentRoute(), "/player");
        ASSERT_TRUE(handler()->playing());
        ASSERT_EQ(mixes()->currentMix()->id, 10);
    }

    // Callbacks for the page that record what it asks for. They are made anew for each page but
    // write to the same fields, so requests of several pages in one test add up.
    LibraryPageActions actions() {
        LibraryPageActions a;
        a.openDrawer = [this](MenuDrawerArgs args) { drawers.push_back(args); };
        a.loadCover = [this](QString url) -> QCoro::Task<QPixmap> {
            // Noted before the failure is decided, so a cover that fails counts as a request too.
            coverRequests.push_back(url);
            // A substring match: the slash in "/102.png" keeps it from matching a name such as
            // "1102.png". An empty failingCover would match each address and fail them all.
            if (url.contains(failingCover)) {
                throw std::runtime_error("Cover not loaded");
            }
            co_return madeCover(url);
        };
        return a;
    }

    // A page with the program's holder for the library route, shown and settled.
    std::unique_ptr<LibraryPage> shownPage(QSize size = {800, 800}) {
        auto page = std::make_unique<LibraryPage>(locator().get<LibraryPageCubit>(), actions());
        page->resize(size);
        page->show();
        // The list and the covers reach the page through tasks, so the clock moves and the loop is
        // drained before a test looks at the elements.
        elapse(100ms);
        drain();
        return page;
    }

    // Taps the element of `mixId` and lets the choice run to its end.
    void choose(LibraryPage& page, std::int64_t mixId) {
        // A mix that is not on the page fails the check below instead of sending a click to a null
        // widget.
        MixElementWidget* element = elementOf(page, mixId);
        ASSERT_NE(element, nullptr);
        QTest::mouseClick(element, Qt::LeftButton);
        drain();
        // Waits at most 200 * 50 ms, ten seconds of the test clock. A choice that already ended in
        // the drain above passes through without a step; one that is still running afterwards
        // fails the ASSERT.
        for (int step = 0; step < 200 && page.cubit()->selecting(); ++step) {
            elapse(50ms);
        }
        ASSERT_FALSE(page.cubit()->selecting());
        drain();
    }

    // Searches the shown elements by mix id, so tests do not depend on their order. Gives null
    // when there is none, for example while the page shows its error.
    static MixElementWidget* elementOf(const LibraryPage& page, std::int64_t mixId) {
        for (MixElementWidget* element : page.elements()) {
            if (element->mixId() == mixId) {
                return element;
            }
        }
        return nullptr;
    }

    // A route without a path reads as "?", which equals no expected route and so fails the
    // comparison instead of throwing.
    std::string currentRoute() const { return wired->router->current()->fullPath.value_or("?"); }

    // Everything said about playback so far: delivered or still queued.
    std::vector<std::string> reportedEvents() {
        // An event may have been posted already or still wait in the "events" storage. Reading
        // both places makes the result independent of when the delivery runs. The posted ones come
        // first, so the order is not that of playback.
        std::vector<std::string> events;
        for (const auto& request : wired->api->requestsTo("POST", "/players/events")) {
            events.push_back(request.body.toStdString());
        }
        for (const auto& [key, value] :
             run(locator().get<SecureStorage>("events")->getAllEntries())) {
            events.push_back(value);
        }
        return events;
    }
    static bool anySkip(const std::vector<std::string>& events) {
        for (const auto& event : events) {
            // Leaving out the first letter matches "Skipped" and "skipped" alike.
            if (event.find("kipped") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // False when no mix is current. It ties two objects together: the handler's song must belong
    // to the mix the holder calls current.
    bool playingFromTheMix() {
        const auto song = handler()->currentSongId();
        return mixes()->currentMix() && containsSong(*mixes()->currentMix(), song);
    }

    std::unique_ptr<testing::WiredZone> wired;
    std::vector<MenuDrawerArgs> drawers;
    std::vector<QString> coverRequests;
    // The cover that fails unless a test names another one. Compared by loadCover at the time of
    // each request, so it must be set before the page is shown.
    QString failingCover = "/102.png";
};

TEST_F(LibraryPageTest, ShowsTheStoredMixesWithTheirCoversTitlesAndPlay) {
    startPlaying();
    failingCover = "/104.png";  // the weekend mix's first radio
    auto page = shownPage();
    // Read from the same holder the page lists from, so the page is compared with the holder's own
    // order and contents.
    const std::vector<SimpleMix> expected = run(mixes()->listMixes());
    ASSERT_EQ(page->cubit()->state(), LibraryPageState(LibraryPageReady{expected}));
    const auto elements = page->elements();
    ASSERT_EQ(elements.size(), 3u);
    const std::vector<std::int64_t> ids{elements[0]->mixId(), elements[1]->mixId(),
                                        elements[2]->mixId()};
    EXPECT_EQ(ids, (std::vector<std::int64_t>{expected[0].id, expected[1].id, expected[2].id}))
        << "in the holder's order";
    EXPECT_EQ(page->findChild<SmartText*>("Header title")->text(), "Mixes");
    EXPECT_FALSE(page->header()->alertsShown());

    for (MixElementWidget* element : elements) {
        const auto mix = std::find_if(expected.begin(), expected.end(),
                                      [&](const SimpleMix& m) { return m.id == element->mixId(); });
        SCOPED_TRACE(mix->title);
        EXPECT_EQ(element->findChild<SmartText*>("Mix title")->text().toStdString(), mix->title);
        EXPECT_EQ(element->findChild<SmartText*>("Mix title")->maxLines(), 1);
        EXPECT_EQ(element->findChild<SmartText*>("Play text")->text(), "Play");
        // Three outcomes are told apart: no address shows the placeholder, a failed load leaves a
        // null picture with the failed flag, and a loaded one shows exactly the made picture.
        if (mix->cover.empty()) {
            EXPECT_EQ(element->cover().toImage(), QPixmap(placeholderCover).toImage())
                << "the packaged placeholder";
        } else if (QString::fromStdString(mix->cover).contains(failingCover)) {
            EXPECT_TRUE(element->cover().isNull());
            EXPECT_TRUE(element->coverFailed());
        } else {
            EXPECT_EQ(element->cover().toImage(),
                      madeCover(QString::fromStdString(mix->cover)).toImage());
        }
        // At most a quarter of the window height wide.
        EXPECT_LE(element->findChild<QWidget*>("Mix cover")->width(), 200);
    }
    // Only the covers that have an address are asked for, once each.
    EXPECT_EQ(coverRequests.size(), 2u);
}

TEST_F(LibraryPageTest, TheDrawerGetsTheZoneAndShowsOnline) {
    startPlaying();
    auto page = shownPage();
    // The callback runs within the click itself, so the recorded arguments can be read without
    // draining the loop.
    QTest::mouseClick(page->findChild<QWidget*>(MelvoraHeaderRow::drawerButtonName),
                      Qt::LeftButton);
    ASSERT_EQ(drawers.size(), 1u);
    EXPECT_EQ(drawers[0].playerData.shopName, "Corner Shop");
    EXPECT_EQ(drawers[0].playerData.playerId, "7");
    EXPECT_FALSE(drawers[0].offline);
}

TEST_F(LibraryPageTest, ChoosingThePlayingMixOnlyReturnsToThePlayer) {
    startPlaying();
    auto page = shownPage();
    navigateTo(Routes::library);
    // The pointer is kept, not just the id: reading the mix again would give another object with
    // the same id, and the comparison below would notice.
    const MixPtr before = mixes()->currentMix();
    const auto song = handler()->currentSongId();
    const auto events = reportedEvents().size();
    const auto predictor = locator().get<ReproductionAlgorithmCubit>();
    int predictorStates = 0;
    Subscription watching = predictor->listen([&](const auto&) { ++predictorStates; });
    // Whatever the new subscription delivers at first is drained and then dropped from the count,
    // so the check below sees just the states caused by the choice.
    drain();
    predictorStates = 0;

    choose(*page, 10);

    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_EQ(mixes()->currentMix(), before) << "not even read again";
    EXPECT_EQ(predictorStates, 0) << "the song chooser is left as it is";
    EXPECT_EQ(handler()->currentSongId(), song);
    EXPECT_TRUE(handler()->playing());
    EXPECT_EQ(reportedEvents().size(), events) << "nothing to report";
    // The callback writes to a local of this test, so it is ended here and not left to run during
    // the teardown.
    watching.cancel();
}

TEST_F(LibraryPageTest, ChoosingAnotherMixMovesTheMusicToItWithoutReportingASkip) {
    startPlaying();
    // Kept to show that the song really changed, since the current mix alone could change while
    // the old song plays on.
    const auto oldSong = handler()->currentSongId();
    auto page = shownPage();
    navigateTo(Routes::library);

    choose(*page, 9);

    EXPECT_EQ(currentRoute(), "/player");
    ASSERT_TRUE(mixes()->currentMix());
    EXPECT_EQ(mixes()->currentMix()->id, 9);
    EXPECT_EQ(locator().get<ReproductionAlgorithmCubit>()->mixId(), 9)
        << "the player page finds the song chooser on the mix and leaves it";
    EXPECT_TRUE(handler()->playing());
    EXPECT_NE(handler()->currentSongId(), oldSong);
    EXPECT_TRUE(playingFromTheMix()) << "the first song of the new mix plays";
    EXPECT_FALSE(anySkip(reportedEvents()));
    EXPECT_TRUE(std::holds_alternative<LibraryPageReady>(page->cubit()->state()));

    // The next choice comes back to the first mix the same way.
    navigateTo(Routes::library);
    // The page is used a second time without being rebuilt, which needs the first choice to have
    // left it ready and no longer selecting.
    choose(*page, 10);
    EXPECT_EQ(currentRoute(), "/player");
    EXPECT_EQ(mixes()->currentMix()->id, 10);
    EXPECT_TRUE(playingFromTheMix());
    EXPECT_FALSE(anySkip(reportedEvents()));
}

TEST_F(LibraryPageTest, ATapWhileAChoiceRunsIsIgnored) {
    // No file gets stored, so a choice always waits on the file host for its first song
    // (with a stored song it could end before the loop handles the second tap).
    for (const auto& file : wired->zone.files) {
        // Set before startPlaying(), because files could otherwise be stored while the program
        // starts.
        wired->files->serve(file.path, file.body, testing::FakeFileHost::Fault::hold);
    }
    startPlaying();
    auto page = shownPage();
    // Both taps are handled in turn once the loop runs, the second while the first choice
    // waits: the mix chosen at the end shows which tap counted.
    QTest::mouseClick(elementOf(*page, 9), Qt::LeftButton);
    // Mix 12 is neither the playing mix nor the first choice, so ending on 9 can mean just one
    // thing: the second tap was dropped, not queued.
    QTest::mouseClick(elementOf(*page, 12), Qt::LeftButton);
    drain();
    for (int step = 0; step < 200 && page->cubit()->selecting(); ++step) {
        elapse(50ms);
    }
    EXPECT_EQ(mixes()->currentMix()->id, 9);
    EXPECT_EQ(locator().get<ReproductionAlgorithmCubit>()->mixId(), 9);
    EXPECT_TRUE(playingFromTheMix());
}

TEST_F(LibraryPageTest, AFailedChoiceShowsItsErrorAndTheMusicGoesOn) {
    startPlaying();
    auto page = shownPage();
    navigateTo(Routes::library);
    const auto song = handler()->currentSongId();

    // A mix the store no longer has.
    runStepping(page->cubit()->selectMix(404));

    // A failed choice does not leave the library, unlike a successful one, which goes to the
    // player.
    EXPECT_EQ(currentRoute(), "/library");
    const auto* error = std::get_if<LibraryPageError>(&page->cubit()->state());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error.title(), "It was not possible to select the mix");
    EXPECT_EQ(error->error.description(), "There was an error preparing the new mix");
    EXPECT_EQ(error->error.retryDelay(), 300s);
    EXPECT_TRUE(error->error.error());
    // The state above is set by the task itself; the widgets follow once the loop has run, so the
    // view is looked up after this.
    drain();
    auto* view = page->findChild<ErrorView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->description()->text(), "There was an error preparing the new mix");
    // The error view takes the place of the list, so there are no elements left to tap.
    EXPECT_TRUE(page->elements().empty());

    EXPECT_EQ(mixes()->currentMix()->id, 10);
    EXPECT_EQ(handler()->currentSongId(), song);
    EXPECT_TRUE(handler()->playing());
    EXPECT_FALSE(anySkip(reportedEvents()));
}

TEST_F(LibraryPageTest, MixesThatCannotBeListedOpenTheErrorPage) {
    startPlaying();
    // Nothing stored, and the server cannot give the programme again.
    runStepping(mixes()->clearMixes());
    // Put in place after the program has started, because the start itself needs the server to
    // give the mixes.
    wired->api->handle("GET", "/players/mixes", [](const testing::FakeApiServer::Request&) {
        return testing::FakeApiServer::Reply{500, "{}"};
    });
    navigateTo(Routes::library);
    auto page = shownPage();
    // The route change is what ends this wait. With no change it stops after ten seconds of the
    // test clock, and the check below reports "/library".
    for (int step = 0; step < 200 && currentRoute() == "/library"; ++step) {
        elapse(50ms);
    }

    EXPECT_EQ(currentRoute(), "/error");
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // extra fails the ASSERT below.
    const auto* shown = std::any_cast<std::exception_ptr>(&wired->router->current()->extra);
    ASSERT_NE(shown, nullptr);
    // An exception_ptr does not show its type, so it is thrown again to check it.
    EXPECT_THROW(std::rethrow_exception(*shown), EntityBlocFailure);
    EXPECT_NE(logText().find(MixCubit::listFailureMessage), std::string::npos);
    EXPECT_TRUE(std::holds_alternative<LibraryPageLoading>(page->cubit()->state()))
        << "the page keeps its state";
}

TEST_F(LibraryPageTest, RendersInBothLanguagesAndSizes) {
    startPlaying();
    // A text that no address contains. An empty string would do the opposite and fail all covers.
    failingCover = "no cover fails here";
    for (bool spanish : {false, true}) {
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            // Made after the language was installed and anew for each size, so no text or layout
            // is carried over from the case before.
            auto page = shownPage(size);
            ASSERT_EQ(page->elements().size(), 3u);
            // "Mixes" and "Play" are expected unchanged in Spanish, hence no choice by language
            // here.
            EXPECT_EQ(page->findChild<SmartText*>("Header title")->text(), "Mixes");
            EXPECT_EQ(page->elements()[0]->findChild<SmartText*>("Play text")->text(), "Play");
            const QString name = QString("library_%1_%2x%3")
                                     .arg(spanish ? "es" : "en")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_FALSE(testing::saveScreen(*page, name, size).isEmpty());
        }
    }
    // The error view of a failed choice.
    auto page = shownPage({1280, 800});
    // The language is still Spanish from the last round of the loop, so this picture shows the
    // Spanish error.
    runStepping(page->cubit()->selectMix(404));
    EXPECT_FALSE(testing::saveScreen(*page, "library_error_1280x800", {1280, 800}).isEmpty());
}

}  // namespace
}  // namespace melvora
