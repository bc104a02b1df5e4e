// The feedback control and its dislike dialog, offscreen: its holder's states, a like, a
// dislike with a reason, failures and their text, no song to give feedback on, both
// languages, and renders for a person to look at.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/views/responsive.hpp"
#include "features/feedback/presentation/feedback_widget.hpp"
#include "features/feedback/presentation/negative_feedback_modal.hpp"
#include "features/l10n/app_localizations.hpp"
#include "platform/service_locator.hpp"
#include "support/blank_router.hpp"
#include "support/event_loop_test.hpp"
#include "support/screen_capture.hpp"
#include "tests/features/feedback/fake_feedback_repository.hpp"
#include "tests/features/player/content_fixtures.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;

// Drives the feedback control and its dislike dialog with mouse clicks on offscreen widgets, using
// a fake repository in place of a server and a virtual clock in place of waiting. The fixture
// builds the state holder, the control and their host; a click leads to the holder, which works
// through the repository, and the test then reads the visible widgets, the recorded states and the
// counters. Failures and delays are set in the repository before the step they should affect.
// Queued work must be drained before an outcome is checked.
std::string stateName(const FeedbackWidgetState& state) {
    // The names stand in the order of the variant's alternatives, because index() picks them. If
    // the alternatives are reordered or extended, this array must change with them, or states get
    // wrong names or an index past the end.
    static const char* const names[] = {"initial", "loading", "ready", "error"};
    return names[state.index()];
}

class FeedbackWidgetTest : public testing::EventLoopTest {
protected:
    // The base fixture is set up first. The language is fixed because the tests compare texts, and
    // the router is registered as the shared one so that a test can see whether the dialog touched
    // the page stack.
    void SetUp() override {
        EventLoopTest::SetUp();
        MelvoraTheme::loadFonts();
        AppLocalizations::installForPreferredLanguages({"en-US"});
        router = testing::makeBlankRouter("/player");
        ServiceLocator::instance().registerSingleton<Router>(router);
    }
    // Takes things down from the outside in: an open dialog, then the widgets, then the holder
    // they use. The base fixture goes last, since the clock and the event loop are still needed
    // here. The language is put back for tests that changed it.
    void TearDown() override {
        if (auto* dialog = NegativeFeedbackModal::shown()) {
            dialog->dismiss();
        }
        host.reset();
        // The holder is null if a test never made one, and several tests close it themselves.
        if (cubit && !cubit->isClosed()) {
            cubit->close();
        }
        // Whatever is still waiting on the clock ends before the test does.
        virtualClock().advance(1h);
        // Lets the work woken by the clock finish while the repository and the other members still
        // exist.
        drain();
        AppLocalizations::installForPreferredLanguages({"en-US"});
        EventLoopTest::TearDown();
    }

    // The control on a page frame of `size`, with its holder recording every state.
    FeedbackWidget& showControl(QSize size = {800, 800}) {
        // A second call replaces the holder, the subscription and the host, but the list of
        // published states goes on growing. Tests that call this in a loop close the old holder
        // first.
        cubit = testing::makeFeedbackWidgetCubit(repository);
        // Recording starts before the control exists, so the states caused by its first fetch are
        // not missed.
        states = cubit->listen(
            [this](const FeedbackWidgetState& state) { published.push_back(stateName(state)); });
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        // Equal stretches above and below keep the control in the middle of the column's height.
        layout->addStretch(1);
        FeedbackWidgetActions actions;
        // Reads the member at the time of the call, so a test can take the song away after the
        // control was built. No song is reported by an exception, not by a null pointer.
        actions.currentSong = [this]() -> SongPtr {
            if (!song) {
                throw std::runtime_error("There is no current song");
            }
            return song;
        };
        // Counts calls, so tests can check both that thanks came and that they came once.
        actions.feedbackAccepted = [this] { ++thanks; };
        host = std::make_unique<Responsive>(column);
        control = new FeedbackWidget(cubit, std::move(actions), host.get());
        // Adding the control to the layout moves it from the host to the column, as Qt layouts do
        // with the widgets they manage.
        layout->addWidget(control, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        // Sized before it is shown, so the control is first laid out at the size under test.
        host->resize(size);
        host->show();
        // Runs the first fetch to its end when the repository has no delay; with a delay the
        // control is still loading on return.
        drain();
        return *control;
    }

    // Searches everything below the host, which includes the buttons of an open dialog. Gives null
    // for an unknown name or before a host exists.
    QAbstractButton* button(const char* name) const {
        return host ? host->findChild<QAbstractButton*>(name) : nullptr;
    }
    // Requires a visible button, because a simulated click can reach a hidden one that a person
    // could not tap. The assertions leave this helper alone, so the calling test goes on after a
    // failure.
    void click(const char* name) {
        auto* target = button(name);
        ASSERT_NE(target, nullptr) << name;
        ASSERT_TRUE(target->isVisible()) << name;
        QTest::mouseClick(target, Qt::LeftButton);
        drain();
    }
    // A missing view gives a text that names it, so the comparison fails with a readable message
    // instead of following a null pointer.
    static QString text(const QWidget& root, const char* name) {
        auto* view = root.findChild<SmartText*>(name);
        return view ? view->text() : QString("<missing %1>").arg(name);
    }
    // A widget counts as showing when it and all its parents are visible; a missing one counts as
    // not showing. Needs a host, so the control must have been shown first.
    bool showing(const char* name) const {
        auto* widget = host->findChild<QWidget*>(name);
        return widget && widget->isVisible();
    }
    std::vector<QString> reasonLabels(const NegativeFeedbackModal& dialog) const {
        std::vector<QString> labels;
        for (auto* row : dialog.reasonButtons()) {
            labels.push_back(row->text());
        }
        return labels;
    }
    // Also checks that each recorded sending was for the fixture's present song, so a test must
    // not change the song between a sending and this call.
    std::vector<std::string> sentKeys() const {
        std::vector<std::string> keys;
        for (const auto& [key, sentSong] : repository->sent) {
            keys.push_back(key);
            EXPECT_EQ(sentSong, song);
        }
        return keys;
    }

    std::shared_ptr<Router> router;
    // Shared with the holder, which lets tests change its answers and delays while the control is
    // running.
    std::shared_ptr<testing::FakeFeedbackRepository> repository =
        std::make_shared<testing::FakeFeedbackRepository>();
    // Its title is "Title 42", which the dialog test expects to read.
    SongPtr song = testing::makeSong(42, 7);
    std::shared_ptr<FeedbackWidgetCubit> cubit;
    Subscription states;
    std::vector<std::string> published;
    int thanks = 0;
    std::unique_ptr<Responsive> host;
    // Not owned: the control lives in the host's widget tree, and this pointer is stale once the
    // host is replaced or reset.
    FeedbackWidget* control = nullptr;
};

// Uses the holder without any widget. Fetching again after a good answer must replace the ready
// state with the error, and the failed attempt counts as a fetch too.
TEST_F(FeedbackWidgetTest, TheHolderFetchesTheKindsAndReportsFailures) {
    cubit = testing::makeFeedbackWidgetCubit(repository);
    EXPECT_EQ(stateName(cubit->state()), "initial");
    run(cubit->initWidget());
    ASSERT_TRUE(std::holds_alternative<FeedbackWidgetReady>(cubit->state()));
    EXPECT_EQ(cubit->state(), FeedbackWidgetState(FeedbackWidgetReady{repository->types}));

    repository->failFetch = true;
    run(cubit->initWidget());
    EXPECT_EQ(stateName(cubit->state()), "error");
    EXPECT_EQ(repository->fetches, 2);
}

// Records the closing callback and the states in one list, so their order can be checked: the
// dialog's layer closes before loading is published, and the outcome comes last.
TEST_F(FeedbackWidgetTest, SubmittingClosesTheTopLayerShowsLoadingAndAnswersTheOutcome) {
    std::vector<std::string> steps;
    cubit = testing::makeFeedbackWidgetCubit(repository, [&steps] { steps.push_back("close"); });
    run(cubit->initWidget());
    // The first ready state is delivered before recording starts; otherwise it could appear among
    // the steps of the first case.
    drain();
    auto recording = cubit->listen(
        [&steps](const FeedbackWidgetState& state) { steps.push_back(stateName(state)); });
    struct Case {
        bool fails;
        bool answer;
        std::vector<std::string> steps;
        // The total since the holder was made: one first fetch, one more after the accepted
        // sending, and none after the refused one, so both rows say 2.
        int fetches;
    };
    const Case cases[] = {
        // Accepted: the kinds are fetched again.
        {false, true, {"close", "loading", "ready"}, 2},
        // Refused: the error stays until a tap; nothing is fetched.
        {true, false, {"close", "loading", "error"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fails);
        steps.clear();
        repository->failSend = c.fails;
        // The returned flag tells the caller whether the feedback was accepted, apart from the
        // state that is shown.
        EXPECT_EQ(run(cubit->submitFeedback("B", song)), c.answer);
        drain();
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(repository->fetches, c.fetches);
    }
    // The refused sending is not in the list, because the fake records a sending when it succeeds.
    EXPECT_EQ(sentKeys(), std::vector<std::string>{"B"});

    // Closed with its page while a sending runs: it publishes nothing more.
    repository->failSend = false;
    repository->sendDelay = 1s;
    steps.clear();
    // Started but not awaited, so the holder can be closed while the repository is still waiting
    // out its second.
    auto sending = cubit->submitFeedback("B", song);
    drain();
    cubit->close();
    virtualClock().advance(1s);
    // The caller still learns that the sending succeeded, although the closed holder stays at
    // loading and does not fetch the kinds again.
    EXPECT_TRUE(run(std::move(sending)));
    drain();
    EXPECT_EQ(steps, (std::vector<std::string>{"close", "loading"}));
    EXPECT_EQ(cubit->state(), FeedbackWidgetState(FeedbackWidgetLoading{}));
    EXPECT_EQ(repository->fetches, 2);
}

// The delay holds the control at its first picture, so loading can be examined before the kinds
// arrive.
TEST_F(FeedbackWidgetTest, TheControlLoadsOnceThenShowsBothButtons) {
    repository->fetchDelay = 1s;
    showControl({1280, 800});
    EXPECT_TRUE(showing(FeedbackWidget::loadingName));
    EXPECT_FALSE(showing(FeedbackWidget::likeButtonName));
    EXPECT_FALSE(showing(FeedbackWidget::errorTextName));
    // A square of 4 % of the window height.
    EXPECT_EQ(host->findChild<QWidget*>(FeedbackWidget::loadingName)->size(), QSize(32, 32));

    virtualClock().advance(1s);
    drain();
    EXPECT_FALSE(showing(FeedbackWidget::loadingName));
    EXPECT_TRUE(showing(FeedbackWidget::likeButtonName));
    EXPECT_TRUE(showing(FeedbackWidget::dislikeButtonName));
    EXPECT_EQ(repository->fetches, 1);
    // Loading was visible but is not among the published states, so the control shows the same
    // sign for the initial state as for loading.
    EXPECT_EQ(published, (std::vector<std::string>{"ready"}));
}

TEST_F(FeedbackWidgetTest, ALikeSendsTheFirstPositiveKindAndThanksOnceAccepted) {
    // The list starts with a negative and has two positives, so a like that took the first kind or
    // the last positive would send the wrong key.
    repository->types = {{"B", {{"en", "Too loud"}}, true},
                         {"A", {{"en", "Like it"}}, false},
                         {"D", {{"en", "Love it"}}, false}};
    showControl();
    // Set after the control has its kinds; this delays the sending and not the first fetch.
    repository->sendDelay = 2s;
    click(FeedbackWidget::likeButtonName);
    EXPECT_TRUE(showing(FeedbackWidget::loadingName));
    EXPECT_EQ(thanks, 0);
    // Until the two seconds have passed nothing is recorded and nobody is thanked, though the
    // control already shows loading.
    EXPECT_TRUE(repository->sent.empty());

    virtualClock().advance(2s);
    drain();
    EXPECT_EQ(sentKeys(), std::vector<std::string>{"A"});
    EXPECT_EQ(thanks, 1);
    EXPECT_TRUE(showing(FeedbackWidget::likeButtonName));
    // One fetch on showing and one after the accepted like.
    EXPECT_EQ(repository->fetches, 2);
}

// The positive kind is left out of the rows. One reason is selected from the start, so confirming
// needs no earlier choice.
TEST_F(FeedbackWidgetTest, ADislikeOffersTheNegativeKindsWithTheFirstSelected) {
    showControl();
    click(FeedbackWidget::dislikeButtonName);
    auto* dialog = NegativeFeedbackModal::shown();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->song(), song);
    EXPECT_EQ(text(*dialog, "Negative feedback question"), "Tell us why you don't like this song");
    EXPECT_EQ(text(*dialog, "Negative feedback song"), "Title 42");
    EXPECT_EQ(text(*dialog, "Negative feedback note"),
              "This information helps us continue building your musical identity together.");
    EXPECT_EQ(reasonLabels(*dialog), (std::vector<QString>{"Too loud", "Too slow"}));
    const auto rows = dialog->reasonButtons();
    // The row count is required before rows are taken by index.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]->isChecked());
    EXPECT_EQ(dialog->selectedKey(), "B");
    EXPECT_EQ(button(NegativeFeedbackModal::cancelButtonName)->text(), "Cancel");
    EXPECT_EQ(button(NegativeFeedbackModal::confirmButtonName)->text(), "Confirm");

    // The title selects its row as well as the mark; one row at a time.
    auto* title = rows[1]->findChild<QWidget*>("Reason title");
    ASSERT_NE(title, nullptr);
    // The click goes to the row at the centre of its title, in the row's own coordinates, so the
    // title area itself must lead to the selection.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, title->geometry().center());
    EXPECT_TRUE(rows[1]->isChecked());
    EXPECT_FALSE(rows[0]->isChecked());
    EXPECT_EQ(dialog->selectedKey(), "C");
    // A second tap on the chosen row must not clear it, or the dialog would be left without a
    // reason to send.
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_TRUE(rows[1]->isChecked());
}

// With three seconds of delay, closing the dialog and accepting the feedback become separate
// moments that can be checked one after the other.
TEST_F(FeedbackWidgetTest, ConfirmClosesTheDialogAtOnceAndThanksOnlyOnceAccepted) {
    showControl();
    repository->sendDelay = 3s;
    click(FeedbackWidget::dislikeButtonName);
    // A guarded pointer, because the dialog may be deleted once it closes; it then reads as null
    // instead of pointing at freed memory.
    QPointer<NegativeFeedbackModal> dialog = NegativeFeedbackModal::shown();
    ASSERT_TRUE(dialog);
    // Picks the second row, so the key sent must be C and not the preselected B.
    QTest::mouseClick(dialog->reasonButtons().at(1), Qt::LeftButton);
    click(NegativeFeedbackModal::confirmButtonName);
    EXPECT_EQ(NegativeFeedbackModal::shown(), nullptr);
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_TRUE(showing(FeedbackWidget::loadingName));
    EXPECT_EQ(thanks, 0);
    // Closing the dialog popped nothing of the page stack.
    ASSERT_NE(router->current(), nullptr);
    EXPECT_EQ(router->current()->fullPath, "/player");

    virtualClock().advance(3s);
    drain();
    EXPECT_EQ(sentKeys(), std::vector<std::string>{"C"});
    EXPECT_EQ(thanks, 1);
    EXPECT_TRUE(showing(FeedbackWidget::dislikeButtonName));
}

// Tries both ways out of the dialog and checks afterwards that no sending was even attempted.
TEST_F(FeedbackWidgetTest, CancelOrATapBesideTheCardClosesWithoutSending) {
    showControl();
    click(FeedbackWidget::dislikeButtonName);
    ASSERT_NE(NegativeFeedbackModal::shown(), nullptr);
    click(NegativeFeedbackModal::cancelButtonName);
    EXPECT_EQ(NegativeFeedbackModal::shown(), nullptr);

    click(FeedbackWidget::dislikeButtonName);
    auto* dialog = NegativeFeedbackModal::shown();
    ASSERT_NE(dialog, nullptr);
    // Inside the card nothing happens; beside it the dialog closes.
    QTest::mouseClick(dialog, Qt::LeftButton, {},
                      dialog->card()->geometry().topLeft() + QPoint(3, 3));
    drain();
    EXPECT_EQ(NegativeFeedbackModal::shown(), dialog);
    // Near the corner of the dialog, which also covers the area around the card.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    drain();
    EXPECT_EQ(NegativeFeedbackModal::shown(), nullptr);

    // This counter includes failed attempts, so zero is a stronger statement than an empty list of
    // accepted sendings.
    EXPECT_EQ(repository->sendings, 0);
    EXPECT_EQ(thanks, 0);
    EXPECT_TRUE(showing(FeedbackWidget::likeButtonName));
}

// The like and the dislike run on the same control, one after the other. The tap on the error text
// must therefore bring the buttons back, or the second case could not start.
TEST_F(FeedbackWidgetTest, AFailedSendShowsTheConnectionTextAndATapFetchesAgain) {
    struct Case {
        const char* name;
        std::vector<const char*> taps;
    };
    const Case cases[] = {
        {"like", {FeedbackWidget::likeButtonName}},
        {"dislike", {FeedbackWidget::dislikeButtonName, NegativeFeedbackModal::confirmButtonName}},
    };
    showControl();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        repository->failSend = true;
        // Remembered for each case, because every recovery adds a fetch to the running total.
        const int fetches = repository->fetches;
        for (const char* tap : c.taps) {
            click(tap);
        }
        EXPECT_EQ(NegativeFeedbackModal::shown(), nullptr);
        EXPECT_TRUE(showing(FeedbackWidget::errorTextName));
        EXPECT_FALSE(showing(FeedbackWidget::likeButtonName));
        // The error text is found as a button, since tapping it is the way to try again.
        EXPECT_EQ(button(FeedbackWidget::errorTextName)->text(), "Check your internet connection.");
        EXPECT_EQ(thanks, 0);
        EXPECT_EQ(repository->fetches, fetches);

        // The failure is lifted before the tap, so the fetch and the state after it belong to the
        // recovery. The feedback itself is not sent again.
        repository->failSend = false;
        click(FeedbackWidget::errorTextName);
        EXPECT_EQ(repository->fetches, fetches + 1);
        EXPECT_TRUE(showing(FeedbackWidget::likeButtonName));
        EXPECT_FALSE(showing(FeedbackWidget::errorTextName));
    }
    // One attempt for each case and none recorded as accepted.
    EXPECT_EQ(repository->sendings, 2);
    EXPECT_TRUE(repository->sent.empty());
}

TEST_F(FeedbackWidgetTest, KindsThatDoNotComeShowTheTextUntilATapBringsThem) {
    repository->failFetch = true;
    showControl();
    EXPECT_TRUE(showing(FeedbackWidget::errorTextName));
    click(FeedbackWidget::errorTextName);
    EXPECT_TRUE(showing(FeedbackWidget::errorTextName));
    // One fetch on showing and one for the tap; the failed tap leaves the text in place for
    // another try.
    EXPECT_EQ(repository->fetches, 2);

    repository->failFetch = false;
    click(FeedbackWidget::errorTextName);
    EXPECT_EQ(repository->fetches, 3);
    EXPECT_TRUE(showing(FeedbackWidget::likeButtonName));
    // A second failure is the same state: not published again.
    EXPECT_EQ(published, (std::vector<std::string>{"error", "ready"}));
}

// First the taps are made while the control still believes there is a song, then the page tells it
// there is none. The first part depends on the exception from the song callback being caught.
TEST_F(FeedbackWidgetTest, WithoutACurrentSongNothingIsSentAndTheButtonsAreDimmed) {
    showControl();
    song = nullptr;  // a silence or an advert plays
    click(FeedbackWidget::likeButtonName);
    click(FeedbackWidget::dislikeButtonName);
    EXPECT_EQ(NegativeFeedbackModal::shown(), nullptr);
    EXPECT_EQ(repository->sendings, 0);
    // A missing song is not treated as a failed sending: the buttons remain and no error text
    // appears.
    EXPECT_EQ(stateName(cubit->state()), "ready");

    // The page says so ahead of a tap: the buttons stay in place, dimmed and inert.
    control->setSongAvailable(false);
    // The buttons are disabled rather than hidden, so the layout does not move when a song comes
    // back.
    EXPECT_FALSE(button(FeedbackWidget::likeButtonName)->isEnabled());
    EXPECT_FALSE(button(FeedbackWidget::dislikeButtonName)->isEnabled());
    EXPECT_TRUE(showing(FeedbackWidget::likeButtonName));
    control->setSongAvailable(true);
    EXPECT_TRUE(button(FeedbackWidget::likeButtonName)->isEnabled());
    EXPECT_TRUE(button(FeedbackWidget::dislikeButtonName)->isEnabled());
}

// An empty list is a valid answer: both buttons are left out and no error is shown. The kinds here
// have no titles, because the sign alone decides which button appears.
TEST_F(FeedbackWidgetTest, AListWithoutOneSideLeavesThatButtonOut) {
    struct Case {
        const char* name;
        std::vector<FeedbackType> types;
        bool like;
        bool dislike;
    };
    const std::vector<Case> cases{
        {"only negatives", {{"B", {}, true}}, false, true},
        {"only a positive", {{"A", {}, false}}, true, false},
        {"nothing", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        repository->types = c.types;
        showControl();
        EXPECT_EQ(showing(FeedbackWidget::likeButtonName), c.like);
        EXPECT_EQ(showing(FeedbackWidget::dislikeButtonName), c.dislike);
        EXPECT_FALSE(showing(FeedbackWidget::errorTextName));
        // Closed before the next round replaces it, since the teardown closes the last holder
        // alone.
        cubit->close();
    }
}

// Sixteen reasons are more than the smallest window can show at once. The list has to scroll
// inside the card while cancel and confirm stay outside the scrolled part.
TEST_F(FeedbackWidgetTest, ManyReasonsScrollAndLeaveTheButtonsInReach) {
    repository->types = {{"A", {{"en", "Like it"}}, false}};
    for (int i = 1; i <= 16; ++i) {
        repository->types.push_back(
            {"R" + std::to_string(i), {{"en", "Reason number " + std::to_string(i)}}, true});
    }
    // A wide, a tall and a small window. Each round builds a new control and opens a new dialog.
    for (QSize size : {QSize(1280, 800), QSize(800, 1280), QSize(640, 400)}) {
        SCOPED_TRACE(size.height());
        showControl(size);
        click(FeedbackWidget::dislikeButtonName);
        auto* dialog = NegativeFeedbackModal::shown();
        ASSERT_NE(dialog, nullptr);
        // Sizes and positions are read next, so pending layout work must be finished first.
        testing::settleLayouts();
        const QRect card = dialog->card()->geometry();
        EXPECT_TRUE(dialog->rect().contains(card));
        for (const char* name :
             {NegativeFeedbackModal::cancelButtonName, NegativeFeedbackModal::confirmButtonName}) {
            auto* target = button(name);
            // The button's corner is mapped to the dialog, because the card's geometry is given in
            // the dialog's coordinates and the two could not be compared otherwise.
            const QRect at(target->mapTo(dialog, QPoint()), target->size());
            EXPECT_TRUE(card.contains(at)) << name;
            // Being inside the card is not enough: a button squeezed below its natural height
            // would pass the test above.
            EXPECT_GE(target->height(), target->sizeHint().height()) << name;
        }
        // Rows keep their height; the last one can be brought into view and chosen.
        const auto rows = dialog->reasonButtons();
        ASSERT_EQ(rows.size(), 16u);
        for (auto* row : rows) {
            // Titles can wrap, so the height a row needs depends on its width.
            EXPECT_GE(row->height(), row->heightForWidth(row->width()));
        }
        auto* scroll = dialog->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // Scrolls first, because the click on the last row should land where a person could see
        // it.
        scroll->ensureWidgetVisible(rows.back());
        EXPECT_TRUE(scroll->viewport()->rect().contains(
            QRect(rows.back()->mapTo(scroll->viewport(), QPoint()), rows.back()->size())));
        QTest::mouseClick(rows.back(), Qt::LeftButton);
        EXPECT_EQ(dialog->selectedKey(), "R16");
        const QString name =
            QString("feedback_dialog_many_reasons_%1x%2").arg(size.width()).arg(size.height());
        // An empty result means that no picture was saved.
        EXPECT_FALSE(testing::saveScreen(*host, name, size).isEmpty());
        // The dialog is closed before the next size, so the lookup of the shown dialog cannot find
        // one from an earlier round.
        click(NegativeFeedbackModal::cancelButtonName);
        cubit->close();
    }
}

// Fixed texts come from the app's own translations and reasons from the titles of the kinds; both
// must follow the same language.
TEST_F(FeedbackWidgetTest, TheDialogAndTheErrorTextSpeakSpanish) {
    // Installed before the control is built, so all its texts are made in Spanish.
    AppLocalizations::installForPreferredLanguages({"es-MX"});
    showControl();
    click(FeedbackWidget::dislikeButtonName);
    auto* dialog = NegativeFeedbackModal::shown();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(*dialog, "Negative feedback question"),
              "Cuéntanos por qué no te gusta esta canción");
    EXPECT_EQ(text(*dialog, "Negative feedback note"),
              "Esta informacion nos ayuda a seguir construyendo juntos tu identidad musical.");
    EXPECT_EQ(reasonLabels(*dialog), (std::vector<QString>{"Muy fuerte", "Muy lenta"}));
    EXPECT_EQ(button(NegativeFeedbackModal::cancelButtonName)->text(), "Cancelar");
    EXPECT_EQ(button(NegativeFeedbackModal::confirmButtonName)->text(), "Confirmar");
    repository->failSend = true;
    click(NegativeFeedbackModal::confirmButtonName);
    EXPECT_EQ(button(FeedbackWidget::errorTextName)->text(), "Revise su conexión a Internet.");
}

// Saves the control, the dialog and the error for two languages and two sizes, twelve pictures in
// all, and checks on the way that no title is cut.
TEST_F(FeedbackWidgetTest, RendersTheControlAndTheDialogInBothLanguagesAndSizes) {
    // Titles as long as a real programme writes them, and one kind without any title.
    repository->types = {
        {"like", {{"en", "I like it"}, {"es", "Me gusta"}}, false},
        {"not_my_style",
         {{"en", "It doesn't fit the style of the shop at all, not in the morning nor at night"},
          {"es", "No encaja con el estilo de la tienda, ni por la mañana ni por la noche"}},
         true},
        {"heard_too_often",
         {{"en", "We hear it too often"}, {"es", "La escuchamos demasiado"}},
         true},
        {"explicit_lyrics", {}, true},
    };
    // Replaces the fixture's plain song so that the pictures show a natural title.
    song = std::make_shared<Song>(
        42, "https://cdn.example/42.mp3", 1, 1,
        std::make_shared<const SongMetadata>(SongMetadata{"Nina Simone", "Feeling Good", "", ""}),
        7);
    for (bool spanish : {false, true}) {
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            const QString suffix =
                QString("%1_%2x%3").arg(spanish ? "es" : "en").arg(size.width()).arg(size.height());
            // The previous round ended with fetching switched to fail, so it must be switched back
            // before the control is shown again.
            repository->failFetch = false;
            showControl(size);
            EXPECT_FALSE(testing::saveScreen(*host, "feedback_control_" + suffix, size).isEmpty());
            click(FeedbackWidget::dislikeButtonName);
            auto* dialog = NegativeFeedbackModal::shown();
            ASSERT_NE(dialog, nullptr);
            EXPECT_FALSE(testing::saveScreen(*host, "feedback_dialog_" + suffix, size).isEmpty());
            // Everything of the card is inside the window, and every title is whole.
            EXPECT_TRUE(QRect(QPoint(), size).contains(dialog->card()->geometry()));
            for (auto* row : dialog->reasonButtons()) {
                auto* title = row->findChild<SmartText*>("Reason title");
                ASSERT_NE(title, nullptr);
                // The visible lines joined by spaces must give the full title, so a line left out
                // or shortened makes the texts differ.
                EXPECT_EQ(title->visibleLines().join(' '), row->text()) << suffix.toStdString();
                // ... and its row is high enough for all its lines.
                EXPECT_GE(title->height(), title->heightForWidth(title->width()))
                    << suffix.toStdString() << " " << row->text().toStdString();
            }
            click(NegativeFeedbackModal::cancelButtonName);
            cubit->close();

            // A new control is built with fetching set to fail, so it goes straight to the error
            // text without any tap.
            repository->failFetch = true;
            showControl(size);
            EXPECT_FALSE(testing::saveScreen(*host, "feedback_error_" + suffix, size).isEmpty());
            cubit->close();
        }
    }
}

}  // namespace
}  // namespace melvora
