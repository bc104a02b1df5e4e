/*
 * Drives the real PIN page with keys, clipboard, input-method events and taps, and checks the
 * digits, message, requests and route that follow. Six digits start a check in FormPin; after a
 * delay on the virtual clock it posts the PIN to a scripted local server, and the answer ends as a
 * message under the boxes, a return to splash or the error page. Two kinds of time are involved:
 * the virtual clock has to be advanced by hand, while answers come over a real socket and are
 * waited for. The installed language is shared by the whole process, so the fixture sets it before
 * and after each test.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "features/authentication/presentation/pin_input.hpp"
#include "features/authentication/presentation/pin_page.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "melvora_core/failures/failures.hpp"
#include "support/screen_capture.hpp"
#include "tests/features/authentication/authentication_test_fixture.hpp"

namespace melvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeApiServer;

// The page takes an answer for a wrong PIN only when status 422 comes with this error text. A 422
// with another text opens the error page, as a later test shows.
const QByteArray invalidPin = R"({"error":"Invalid PIN"})";

// One step of what a person does to the PIN boxes.
struct Step {
    enum Kind { type, paste, commit, backspace, enter } kind;
    // Used by type, paste and commit; backspace and enter ignore it.
    QString text = {};
};

class PinPageTest : public testing::AuthenticationTest {
protected:
    void SetUp() override {
        AuthenticationTest::SetUp();
        MelvoraTheme::loadFonts();
        // The expected messages are English texts, so the result must not depend on the language
        // of the machine.
        AppLocalizations::installForPreferredLanguages({"en-US"});
    }
    void TearDown() override {
        // Undoes the switch to Spanish made by some tests, which would otherwise carry over into
        // whatever runs next.
        AppLocalizations::installForPreferredLanguages({"en-US"});
        AuthenticationTest::TearDown();
    }

    // A shown page on the program's navigation (the blank router of the fixture).
    std::unique_ptr<PinPage> shownPage(QSize size = {800, 800}) {
        PinPageActions actions;
        // Does nothing, so no test opens a browser.
        actions.openUrl = [](const QUrl&) {};
        auto page = std::make_unique<PinPage>(cubit, actions);
        page->resize(size);
        page->show();
        page->activateWindow();
        // The focus checks need an active window. An ASSERT cannot be used here, since it returns
        // without a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        drain();
        return page;
    }

    static void perform(PinInput* input, const Step& step) {
        switch (step.kind) {
            case Step::type:
                // Sends one key event per character, so the boxes see typed digits one at a time
                // and never as a whole text.
                QTest::keyClicks(input, step.text);
                break;
            case Step::paste:
                // Uses the clipboard of the application and then the paste shortcut, so the page's
                // own clipboard handling runs.
                QGuiApplication::clipboard()->setText(step.text);
                QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
                break;
            case Step::commit: {
                // What an input method (an on-screen keyboard) hands over.
                QInputMethodEvent event;
                // The whole text arrives in a single event. Seven digits committed at once can
                // therefore be recognised as too many, while a seventh typed digit is merely one
                // key more.
                event.setCommitString(step.text);
                QCoreApplication::sendEvent(input, &event);
                break;
            }
            case Step::backspace:
                QTest::keyClick(input, Qt::Key_Backspace);
                break;
            case Step::enter:
                QTest::keyClick(input, Qt::Key_Return);
                break;
        }
    }

    // Lets the 300 ms pass and the request, if one was made, come back.
    void settle(const FormPin& form) {
        // No real time passes here; the delay exists only on the virtual clock.
        virtualClock().advance(FormPin::validationDelay);
        drain();
        // The answer comes over a real socket, hence a wait of up to ten seconds. Without a
        // request the form is not validating and the wait ends at once. A failed ASSERT leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitFor([&form] { return !form.validating(); }, 10000));
        drain();
    }

    // The PINs that reached the server, in order.
    std::vector<QString> requestedPins() const {
        std::vector<QString> pins;
        for (const auto& request : server->requestsTo("POST", "/auth/player")) {
            // The PIN travels in the query, so an entry reads "code=482913".
            pins.push_back(request.query);
        }
        return pins;
    }

    // Looks the text up in the language installed at the moment of the call, so it has to be
    // called before the language changes again.
    static std::string wrongPin(const std::string& pin) {
        return AppLocalizations::of().wrongPin(pin);
    }
};

struct InputCase {
    const char* name;
    std::vector<Step> steps;
    QString boxes;        // what the boxes hold at the end
    QString requested;    // the PIN sent, "" for none
    std::string message;  // under the boxes at the end (a wrong PIN or nothing)
};

TEST_F(PinPageTest, OnlyCompletePinsOfSixDigitsAreRequested) {
    // Each PIN is refused, so the page stays open and its message shows which digits were checked.
    server->script("POST", "/auth/player", {422, invalidPin});
    // Written out in full, so that the wording and the line break are checked too and not only the
    // use of the right entry.
    const std::string wrong = "Incorrect Code\nFailed to activate the zone with code ";
    // Typed digits fill free boxes and any beyond six are dropped: 4829137 leaves 482913. Text
    // that arrives as a whole is reduced to its digits first. Exactly six replace what was there,
    // so 12 and then 482913 give 482913. Fewer are appended: 48 and 2913 make 482913, but 12 and
    // 48291 make seven digits, so the boxes are emptied and 1248291 is shown as wrong without a
    // request. Enter on fewer than six digits shows the message at once, also without a request.
    const InputCase cases[] = {
        {"typed box by box", {{Step::type, "482913"}}, "482913", "482913", wrong + "482913"},
        {"letters, spaces and signs are dropped",
         {{Step::type, "4a8 2-9x1.3"}},
         "482913",
         "482913",
         wrong + "482913"},
        {"a seventh typed digit is dropped",
         {{Step::type, "4829137"}},
         "482913",
         "482913",
         wrong + "482913"},
        {"deleting back across boxes",
         {{Step::type, "4829"},
          {Step::backspace},
          {Step::backspace},
          {Step::backspace},
          {Step::type, "55555"}},
         "455555",
         "455555",
         wrong + "455555"},
        {"backspace on empty boxes", {{Step::backspace}, {Step::type, "1"}}, "1", "", ""},
        {"five digits submitted",
         {{Step::type, "48291"}, {Step::enter}},
         "48291",
         "",
         wrong + "48291"},
        {"Enter on empty boxes", {{Step::enter}}, "", "", wrong},
        {"a whole PIN pasted", {{Step::paste, "482913"}}, "482913", "482913", wrong + "482913"},
        {"a pasted PIN with line breaks and blanks",
         {{Step::paste, " 48 29\n13\r\n"}},
         "482913",
         "482913",
         wrong + "482913"},
        {"a paste completing typed digits",
         {{Step::type, "48"}, {Step::paste, "2913"}},
         "482913",
         "482913",
         wrong + "482913"},
        {"a short paste waits for more", {{Step::paste, "48\n29"}}, "4829", "", ""},
        {"a paste without digits", {{Step::type, "4"}, {Step::paste, "PIN:\n"}}, "4", "", ""},
        {"a paste of too many digits is no PIN",
         {{Step::paste, "4829137\n"}},
         "",
         "",
         wrong + "4829137"},
        {"a whole PIN pasted over typed digits replaces them",
         {{Step::type, "12"}, {Step::paste, "Code: 482913"}},
         "482913",
         "482913",
         wrong + "482913"},
        {"too many digits with those typed before",
         {{Step::type, "12"}, {Step::paste, "48291"}},
         "",
         "",
         wrong + "1248291"},
        {"an on-screen keyboard's digits one by one",
         {{Step::commit, "4"}, {Step::commit, "8"}, {Step::commit, "x"}, {Step::commit, "2913"}},
         "482913",
         "482913",
         wrong + "482913"},
        {"an on-screen keyboard's text of too many digits",
         {{Step::commit, "4829137"}},
         "",
         "",
         wrong + "4829137"},
        {"a paste after deleting back",
         {{Step::type, "48"},
          {Step::backspace},
          {Step::backspace},
          {Step::paste, "\t4829\n"},
          {Step::type, "13"}},
         "482913",
         "482913",
         wrong + "482913"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server lives on through all cases, so each case counts from the number of requests
        // before it.
        const auto before = server->requests().size();
        auto page = shownPage();
        PinInput* input = page->form()->input();
        for (const Step& step : c.steps) {
            perform(input, step);
        }
        // Also run where no request is expected: the delay has to pass first, or a request still
        // waiting for it would go unnoticed.
        settle(*page->form());
        EXPECT_EQ(input->text(), c.boxes);
        EXPECT_EQ(page->form()->message().toStdString(), c.message);
        const auto requests = requestedPins();
        if (c.requested.isEmpty()) {
            EXPECT_EQ(requests.size(), before);
        } else {
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(requests.back(), "code=" + c.requested);
        }
        EXPECT_EQ(currentRoute(), "/pin");
    }
    // One log line for each request: PINs turned down by the page itself never count as validated.
    EXPECT_EQ(logMessages("INFO", "Validating pin: ").size(), server->requests().size());
}

TEST_F(PinPageTest, WrongPinShowsItsMessageAfterTheProgressInBothLanguages) {
    server->script("POST", "/auth/player", {422, invalidPin});
    for (const char* language : {"en-US", "es-ES"}) {
        AppLocalizations::installForPreferredLanguages({language});
        auto page = shownPage();
        FormPin* form = page->form();
        EXPECT_TRUE(form->input()->hasFocus()) << "the boxes take the keys at once";
        QTest::keyClicks(form->input(), "000000");
        // The form counts as validating from the sixth digit on, before the delay has passed and
        // before any request is made.
        EXPECT_TRUE(form->validating());
        EXPECT_TRUE(form->progress()->isVisible()) << "the progress replaces the message";
        EXPECT_FALSE(form->findChild<SmartText*>("PIN message")->isVisible());
        EXPECT_FALSE(form->input()->hasFocus()) << "the sixth digit gives up the focus";
        // A check runs at a time: the boxes take nothing meanwhile, and a tap beside them
        // does not empty them.
        QTest::keyClick(form->input(), Qt::Key_Backspace);
        // The keys are sent straight to the input, although it has lost the focus, so the boxes
        // themselves have to ignore them.
        QTest::keyClick(form->input(), Qt::Key_Return);
        QTest::mouseClick(form->progress(), Qt::LeftButton);
        EXPECT_EQ(form->input()->text(), "000000");
        settle(*form);
        EXPECT_FALSE(form->progress()->isVisible());
        EXPECT_TRUE(form->findChild<SmartText*>("PIN message")->isVisible());
        EXPECT_EQ(form->message().toStdString(), wrongPin("000000"));
        EXPECT_EQ(currentRoute(), "/pin");
    }
    // One request for each language: pressing Enter during the check started no second one.
    EXPECT_EQ(server->requests().size(), 2u);
    // The loop ended with Spanish installed, so this checks the wording of the Spanish text
    // itself.
    EXPECT_EQ(wrongPin("1"),
              "Código incorrecto\nFallo en la activación de la zona con el código 1");
}

TEST_F(PinPageTest, NoRequestLeavesBeforeThe300Milliseconds) {
    server->script("POST", "/auth/player", {422, invalidPin});
    auto page = shownPage();
    QTest::keyClicks(page->form()->input(), "482913");
    // One millisecond short of the delay, 299 of 300.
    virtualClock().advance(FormPin::validationDelay - 1ms);
    drain();
    // The log is checked and not the server, because a request could already be under way without
    // having arrived there.
    EXPECT_TRUE(logMessages("INFO", "Validating pin: ").empty());
    // Goes on from the 299 ms and passes the end of the delay, after which exactly one request has
    // to have been made.
    settle(*page->form());
    EXPECT_EQ(requestedPins(), std::vector<QString>{"code=482913"});
}

TEST_F(PinPageTest, AcceptedPinStartsAgainFromSplash) {
    server->script("POST", "/auth/player", {200, tokenAnswer(jwt("zone-5"))});
    auto page = shownPage();
    QTest::keyClicks(page->form()->input(), "482913");
    settle(*page->form());
    EXPECT_EQ(currentRoute(), "/");
    // The route alone would not show a login: the token has to be stored as well, or the new start
    // would find none.
    EXPECT_EQ(stored("token"), jwt("zone-5"));
    EXPECT_EQ(page->form()->message(), "");
}

struct FailureCase {
    const char* name;
    FakeApiServer::Reply reply;
    bool refused;  // nothing listens at the API's address
    // Checks the error the error page was given.
    std::function<bool(std::exception_ptr)> expected;
};

// An exception_ptr can be examined only by throwing it again. The catch also matches types derived
// from T. The pointer must not be null, since rethrowing a null one is undefined.
template <class T>
bool isA(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const T&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A RemoteRequestException with another status counts as no match, and so does an error of any
// other type.
bool remoteStatus(std::exception_ptr error, int status) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteRequestException& e) {
        return e.statusCode() == status;
    } catch (...) {
        return false;
    }
}

TEST_F(PinPageTest, OtherFailuresOpenTheErrorPage) {
    FakeApiServer::Reply silence;
    // The server takes the request but does not answer it, so only the client's timeout can end
    // the check.
    silence.never = true;
    // Neither status decides alone: a 422 without the known error text is no wrong PIN, and a 200
    // with an empty token is no login.
    const FailureCase cases[] = {
        {"server error", {500, "{}"}, false, [](auto e) { return remoteStatus(e, 500); }},
        {"422 for another reason",
         {422, R"({"error":"Zone suspended"})"},
         false,
         [](auto e) { return remoteStatus(e, 422); }},
        {"an answer without a token",
         {200, R"({"token":""})"},
         false,
         [](auto e) { return isA<ParsingException>(e); }},
        {"no answer in time", silence, false,
         [](auto e) { return isA<NoInternetConnectionFailure>(e); }},
        {"connection refused", {}, true, [](auto e) { return isA<RemoteRequestException>(e); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended on the error page. Without this step the wait for "/error" below
        // would succeed before anything had happened.
        router->go("/pin");
        FakeApiServer answering;
        answering.script("POST", "/auth/player", c.reply);
        wire(c.refused ? closedPort() : answering.baseUrl());
        auto page = shownPage();
        QTest::keyClicks(page->form()->input(), "482913");
        // settle() is not used here: without an answer the form would go on validating until its
        // wait ran out, because the timeout needs the virtual clock advanced as well.
        virtualClock().advance(FormPin::validationDelay);
        drain();
        if (c.reply.never) {
            // The request has to be at the server before the clock moves on. Otherwise the time
            // could pass before the timeout is running, and the check would never end.
            ASSERT_TRUE(answering.waitForRequests(1));
            virtualClock().advance(HttpHelper::defaultTimeout);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return currentRoute() == "/error"; }, 10000));
        // The pointer form of any_cast gives null for a value of another type, so a wrong extra
        // fails the assertion below and does not throw.
        const auto* error = std::any_cast<std::exception_ptr>(&router->current()->extra);
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(c.expected(*error));
        EXPECT_EQ(page->form()->message(), "") << "no wrong-PIN message";
        // The form has to leave its checking state, or the boxes would take no more input.
        EXPECT_FALSE(page->form()->validating());
        // Matters most for the answer with the empty token, which must not be stored as if it were
        // a login.
        EXPECT_FALSE(stored("token").has_value());
    }
}

TEST_F(PinPageTest, TappingTheFormOutsideTheBoxesClearsMessageAndDigits) {
    auto page = shownPage();
    FormPin* form = page->form();
    QTest::keyClicks(form->input(), "48291");
    // Five digits and Enter bring up the message without a request, so the test needs no scripted
    // answer.
    QTest::keyClick(form->input(), Qt::Key_Return);
    ASSERT_EQ(form->message().toStdString(), wrongPin("48291"));
    // A tap on the boxes keeps both and gives them the focus.
    QTest::mouseClick(form->input(), Qt::LeftButton);
    EXPECT_EQ(form->input()->text(), "48291");
    EXPECT_EQ(form->message().toStdString(), wrongPin("48291"));
    QWidget* message = form->findChild<SmartText*>("PIN message");
    // The message lies inside the form but outside the boxes, so a tap on it counts as a tap
    // beside them.
    QTest::mouseClick(message, Qt::LeftButton);
    EXPECT_EQ(form->input()->text(), "");
    EXPECT_EQ(form->message(), "");
    EXPECT_TRUE(server->requests().empty());
}

// The first page is closed before any data is stored, and the second is built after the cubit has
// read the old copy.
TEST_F(PinPageTest, LastLoggedZoneOnlyWhenOneWasStored) {
    {
        auto page = shownPage();
        EXPECT_EQ(page->findChild<QWidget*>("Last logged zones"), nullptr);
        EXPECT_NE(page->findChild<QWidget*>(Bottom::signUpButtonName), nullptr);
        EXPECT_NE(page->findChild<QWidget*>(Bottom::helpButtonName), nullptr);
    }
    run(common->set("playerData", playerDataAnswer("Calle Mayor").toStdString()));
    // Initialization fails for want of a token, but it has read the old copy by then, and that is
    // all the page needs for the last zone.
    EXPECT_THROW(run(cubit->initialize()), AuthenticationException) << "no token stored";
    ASSERT_TRUE(cubit->oldPlayerData().has_value());
    auto page = shownPage();
    ASSERT_NE(page->findChild<QWidget*>("Last logged zones"), nullptr);
    EXPECT_EQ(page->findChild<SmartText*>("Last logged zones title")->text(), "Last Logged Zones");
    EXPECT_TRUE(page->findChild<SmartText*>("Last logged zones title")->font().underline());
    EXPECT_EQ(page->findChild<SmartText*>("Zone shop")->text(), "42 - Calle Mayor");
    // The two blanks after the dash belong to the text the page builds.
    EXPECT_EQ(page->findChild<SmartText*>("Zone brand")->text(), "acc-1 -  Mercado");
}

TEST_F(PinPageTest, RendersInBothLanguagesAndSizes) {
    server->script("POST", "/auth/player", {422, invalidPin});
    run(common->set("playerData", playerDataAnswer("Calle Mayor").toStdString()));
    // Run for its side effect: it loads the old copy, so the pictures include the last logged
    // zone.
    EXPECT_THROW(run(cubit->initialize()), AuthenticationException);
    for (bool spanish : {false, true}) {
        AppLocalizations::installForPreferredLanguages({spanish ? "es-ES" : "en-US"});
        for (QSize size : {QSize(1280, 800), QSize(800, 1280)}) {
            auto page = shownPage(size);
            // Language and size go into the name, as in pin_es_800x1280, so the four combinations
            // do not overwrite each other.
            const QString name = QString("pin_%1_%2x%3")
                                     .arg(spanish ? "es" : "en")
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_EQ(page->findChild<QAbstractButton*>(Bottom::signUpButtonName)->text(),
                      spanish ? "Registrarse" : "Signup");
            // Three digits give the first picture, Enter on them the wrong-PIN picture. The digits
            // stay in the boxes, so 913 then completes 482913 and starts a check.
            QTest::keyClicks(page->form()->input(), "482");
            EXPECT_FALSE(testing::saveScreen(*page, name, size).isEmpty());
            QTest::keyClick(page->form()->input(), Qt::Key_Return);
            EXPECT_FALSE(testing::saveScreen(*page, name + "_wrong", size).isEmpty());
            // And while a whole PIN is checked.
            QTest::keyClicks(page->form()->input(), "913");
            // The virtual clock has not moved, so the check is still waiting for its delay and the
            // progress stays in view for the picture.
            ASSERT_TRUE(page->form()->validating());
            EXPECT_FALSE(testing::saveScreen(*page, name + "_checking", size).isEmpty());
            // Lets the check finish before the page is destroyed at the end of the round, so no
            // answer is left over for the next one.
            settle(*page->form());
        }
    }
}

}  // namespace
}  // namespace melvora
