/*
 * Builds the activation screen and runs the exchange behind it. The digit boxes emit `submitted`,
 * the form passes the text to a coroutine, and this checks the length, waits, asks the
 * authentication holder and turns the outcome into a message or an error page. `validating_` is
 * the state they share: while it is set, new submissions and taps on the form change nothing. The
 * coroutine can outlive the form, so it works on its own copies and tests its pointer to the form
 * after each suspension.
 */
#include "features/authentication/presentation/pin_page.hpp"

#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "design_system/elements/logo_name_horizontal.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/translations/qt_text.hpp"
#include "design_system/views/responsive.hpp"
#include "design_system/views/scroll_column.hpp"
#include "features/authentication/domain/cubits/authentication_cubit.hpp"
#include "features/authentication/presentation/pin_input.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/failures/exceptions.hpp"
#include "platform/clock.hpp"
#include "platform/detach.hpp"

namespace melvora {

namespace {

// Used both for the message text and for the height reserved for it; the two have to stay equal
// for a full message to fit.
constexpr int messageLines = 4;

// The server's answer to a PIN it does not know.
bool isWrongPin(const std::exception_ptr& error) {
    // `error` must not be null, since std::rethrow_exception needs a real exception; the caller
    // tests for one first.
    try {
        std::rethrow_exception(error);
    } catch (const RemoteRequestException& exception) {
        // Both conditions count: an unprocessable request with another message is no wrong PIN and
        // goes to the error page.
        return exception.issue() == RemoteRequestIssue::unprocessableEntity &&
               exception.message().find("Invalid PIN") != std::string::npos;
    } catch (...) {
        return false;
    }
}

SmartText* centredLine(const QString& text, QWidget* parent) {
    return new SmartText(text, TextStyle{TextRole::small}, 1, Qt::AlignHCenter, parent);
}

}  // namespace

FormPin::FormPin(std::shared_ptr<AuthenticationCubit> cubit,
                 std::function<void(std::exception_ptr)> showError, QWidget* parent)
    : QWidget(parent), cubit_(std::move(cubit)), showError_(std::move(showError)) {
    setObjectName("PIN form");
    input_ = new PinInput(this);
    message_ = new SmartText({}, TextStyle{TextRole::small}, messageLines, Qt::AlignHCenter, this);
    message_->setObjectName("PIN message");
    progress_ = new ProgressRing(this);
    progress_->setObjectName("PIN progress");
    progress_->hide();

    // The message area keeps one height, so the page does not move when a message or the
    // progress comes and goes.
    auto* below = new QWidget(this);
    // With a line spacing of 18 pixels, for example, this reserves 4 * 18 = 72 pixels.
    below->setFixedHeight(messageLines * QFontMetrics(message_->font()).lineSpacing());
    auto* belowLayout = new QVBoxLayout(below);
    belowLayout->setContentsMargins(0, 0, 0, 0);
    belowLayout->addWidget(message_);
    belowLayout->addWidget(progress_, 0, Qt::AlignHCenter);
    belowLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(input_);
    layout->addSpacing(12);
    layout->addWidget(below);

    connect(input_, &PinInput::submitted, this, &FormPin::validate);
}

QString FormPin::message() const {
    return message_->text();
}

void FormPin::validate(const QString& text) {
    // A submission during a running check is dropped, so a form has at most one check under way.
    if (validating_) {
        return;
    }
    // The coroutine runs at once up to its first suspension, so the form is still alive during the
    // length check.
    detach(asyncValidation(QPointer<FormPin>(this), cubit_, showError_, text.toStdString()));
}

// Also ends a running check. An empty string just clears the earlier message.
void FormPin::showMessage(const std::string& message) {
    message_->setText(qt(message));
    setValidating(false);
}

// Swaps the message for the progress ring and locks the boxes, or the reverse, so that the three
// cannot get out of step with `validating_`.
void FormPin::setValidating(bool validating) {
    validating_ = validating;
    input_->setReadOnly(validating);
    message_->setVisible(!validating);
    progress_->setVisible(validating);
}

// Static and given everything by value because the form may be destroyed while it is suspended;
// the copies keep the cubit and the callback usable to the end.
QCoro::Task<> FormPin::asyncValidation(QPointer<FormPin> self,
                                       std::shared_ptr<AuthenticationCubit> cubit,
                                       std::function<void(std::exception_ptr)> showError,
                                       std::string pin) {
    const std::string wrongPin = AppLocalizations::of().wrongPin(pin);
    // Three digits and Enter, or a paste of eight, end here without delay or request. A digit
    // takes one byte, so the byte count is the digit count.
    if (pin.size() != static_cast<std::size_t>(PinInput::length)) {
        self->showMessage(wrongPin);
        co_return;
    }
    self->setValidating(true);
    co_await clock().wait(validationDelay);
    // The form went away during the delay: the PIN is not sent at all.
    if (!self) {
        co_return;
    }
    std::exception_ptr error;
    try {
        co_await cubit->validatePin(pin);
    } catch (...) {
        error = std::current_exception();
    }
    // This failure is shown even when the form has gone; a form that is still there is unlocked
    // first, with its earlier message.
    if (error && !isWrongPin(error)) {
        if (self) {
            self->setValidating(false);
        }
        showError(error);
        co_return;
    }
    // A form that has gone was left for another screen, which stays.
    if (self) {
        self->showMessage(error ? wrongPin : std::string());
    }
}

void FormPin::mousePressEvent(QMouseEvent* event) {
    // Accepted so that the press does not go on to the page, whose handler would take the focus
    // from the boxes.
    event->accept();
    // The digits of a running check stay until its answer.
    if (validating_) {
        return;
    }
    message_->setText({});
    input_->clear();
}

LastLoggedZones::LastLoggedZones(const std::vector<PlayerData>& zones, QWidget* parent)
    : QWidget(parent) {
    setObjectName("Last logged zones");
    auto* title = new SmartText("Last Logged Zones", TextStyle{TextRole::small, true}, 1,
                                Qt::AlignHCenter, this);
    QFont underlined = title->font();
    underlined.setUnderline(true);
    title->setFont(underlined);
    title->setObjectName("Last logged zones title");

    auto* list = new QWidget;
    list->setAttribute(Qt::WA_TranslucentBackground);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    for (const PlayerData& zone : zones) {
        auto* shop = centredLine(qt(zone.playerId + " - " + zone.shopName), list);
        shop->setObjectName("Zone shop");
        auto* brand = centredLine(qt(zone.accountId + " -  " + zone.brandName), list);
        brand->setObjectName("Zone brand");
        listLayout->addWidget(shop);
        listLayout->addWidget(brand);
        listLayout->addSpacing(6);
    }
    auto* scroll = makeScrollColumn(list, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(scroll);
}

PinPage::PinPage(std::shared_ptr<AuthenticationCubit> cubit, PinPageActions actions,
                 QWidget* parent)
    : QWidget(parent) {
    // Read before `cubit` is moved into the form below, which leaves the pointer empty.
    const std::optional<PlayerData> lastZone = cubit->oldPlayerData();
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HiddenAppInfo(new LogoNameHorizontal, column));
    // Together with the equal stretch further down, this centres the form and the zone between the
    // logo and the help area.
    layout->addStretch(1);
    form_ = new FormPin(std::move(cubit), std::move(actions.showError), column);
    layout->addWidget(form_);
    if (lastZone) {
        layout->addWidget(new LastLoggedZones({*lastZone}, column));
    }
    layout->addStretch(1);
    layout->addWidget(new Bottom(true, std::move(actions.openUrl), column));
    auto* frame = new Responsive(column, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
}

void PinPage::showEvent(QShowEvent* event) {
    // Happens at every showing, so digits can be typed without a click, also when the page comes
    // back.
    QWidget::showEvent(event);
    form_->input()->setFocus(Qt::OtherFocusReason);
}

void PinPage::mousePressEvent(QMouseEvent* event) {
    form_->input()->clearFocus();
    event->accept();
}

}  // namespace melvora
