/*
 * Builds the small views that pages share: a header, a connection line, a page foot, a countdown
 * and loading views. They are assembled in their constructors from Qt layouts and text elements,
 * and Qt's parent links own the parts. The ring takes its size from the window height, and the
 * countdown rewrites its text on a one-second timer. Pages swap whole views with
 * replacePageContent(), which also rescales the new content.
 */
#include "features/common/frame/frame_widgets.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "design_system/elements/buttons.hpp"
#include "design_system/elements/smart_icon_button.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/elements/wrapper.hpp"
#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/translations/qt_text.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/environment/melvora_environment.hpp"
#include "melvora_core/logger/logger.hpp"

namespace melvora {

ProgressRing::ProgressRing(QWidget* parent) : QWidget(parent) {
    rescale(scaleHeight(this));
}

void ProgressRing::rescale(int windowHeight) {
    // Five percent of the window height, but at least 8 pixels: 800 gives 40, while 100 would give
    // 5 and is raised to 8.
    const int side = std::max(8, static_cast<int>(std::lround(0.05 * windowHeight)));
    setFixedSize(side, side);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A tenth of the width, but at least 2: a 40 pixel ring gets a pen of 4, an 8 pixel ring 2
    // instead of 0.8.
    const qreal pen = std::max<qreal>(2.0, width() / 10.0);
    painter.setPen(QPen(MelvoraTheme::primary(), pen, Qt::SolidLine, Qt::RoundCap));
    // The stroke lies half on each side of the arc's line, so the box is inset to keep the
    // widget's edge from clipping it.
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the arc
    // runs from twelve over nine and six to three and leaves the upper right quarter open.
    painter.drawArc(box, 90 * 16, 270 * 16);
}

void openInBrowser(const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) {
        logger("Could not open " + url.toString().toStdString(), LogLevel::warning);
    }
}

MelvoraHeaderRow::MelvoraHeaderRow(const QString& title, bool showAlerts,
                                   std::function<void()> openDrawer, QWidget* parent)
    : QWidget(parent) {
    auto* drawer = new SmartIconButton(std::move(openDrawer), icons::menu, SmartIconSize::xs,
                                       MelvoraTheme::primary(), this);
    drawer->setObjectName(drawerButtonName);
    drawer->setAccessibleName(drawerButtonName);
    auto* text = new SmartText(title, TextStyle{TextRole::medium, true}, 1, Qt::AlignLeft, this);
    text->setObjectName("Header title");
    alerts_ =
        new IconGlyph(icons::notifications, SmartIconSize::xs, MelvoraTheme::alertSymbol(), this);
    alerts_->setObjectName(alertsButtonName);
    alerts_->setAccessibleName(alertsButtonName);
    // Keeps its place while hidden, so the title does not move when warnings come and go.
    QSizePolicy keep = alerts_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    alerts_->setSizePolicy(keep);
    alerts_->setVisible(showAlerts);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(drawer);
    layout->addSpacing(12);
    layout->addWidget(text, 1);
    layout->addWidget(alerts_);
}

void MelvoraHeaderRow::setShowAlerts(bool show) {
    alerts_->setVisible(show);
}

bool MelvoraHeaderRow::alertsShown() const {
    // isHidden() tells the symbol's own flag; isVisible() would also be false while the header
    // itself is not on screen yet.
    return !alerts_->isHidden();
}

// Symbol colour and text are chosen once, here, and have no setter, so a new connection state
// needs a new widget.
ConnectionStatusWidget::ConnectionStatusWidget(bool offline, QWidget* parent)
    : QWidget(parent), offline_(offline) {
    auto* symbol =
        new IconGlyph(icons::checkCircle, SmartIconSize::xxs,
                      offline ? MelvoraTheme::primary() : MelvoraTheme::highlight(), this);
    auto* text = new SmartText(offline ? "Offline" : "Online", TextStyle{TextRole::small}, 1,
                               Qt::AlignLeft, this);
    text->setObjectName("Connection status");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(symbol);
    layout->addSpacing(8);
    layout->addWidget(text, 1);
}

Bottom::Bottom(bool showSignUp, OpenUrl openUrl, QWidget* parent) : QWidget(parent) {
    const AppLocalizations& texts = AppLocalizations::of();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (showSignUp) {
        const QUrl url(qt(texts.signUpUrl()));
        // The click comes after this constructor has returned, so the button's action keeps its
        // own copies of the function and the address.
        auto* signUp =
            new MvOutlinedButton([openUrl, url] { openUrl(url); }, qt(texts.signup()), this);
        signUp->setObjectName(signUpButtonName);
        layout->addWidget(signUp, 0, Qt::AlignHCenter);
    }
    const QUrl help(qt(texts.helpUrl()));
    auto* helpButton =
        new MvOutlinedButton([openUrl, help] { openUrl(help); }, qt(texts.needHelp()), this);
    helpButton->setObjectName(helpButtonName);
    layout->addWidget(helpButton, 0, Qt::AlignHCenter);
    auto* version =
        new SmartText(qt(std::string(MelvoraEnvironment::appVersion)),
                      TextStyle{TextRole::small, false, true}, 1, Qt::AlignHCenter, this);
    version->setObjectName("Version");
    layout->addWidget(version);
}

CountdownWidget::CountdownWidget(int startSeconds, QWidget* parent) : QWidget(parent) {
    text_ = new SmartText({}, TextStyle{TextRole::small}, 1, Qt::AlignHCenter, this);
    text_->setObjectName("Countdown");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_);
    start(startSeconds);
}

QString CountdownWidget::text() const {
    return text_->text();
}

// With 3 the text shows 3 at once, then 2, 1 and 0 at the next three ticks, and the tick that
// reaches 0 cancels the timer.
void CountdownWidget::start(int startSeconds) {
    remaining_ = startSeconds;
    text_->setText(QString("Retrying in %1 s").arg(remaining_));
    timer_ = clock().periodic(std::chrono::seconds(1), [this] { tick(); });
}

void CountdownWidget::tick() {
    if (remaining_ > 0) {
        --remaining_;
        text_->setText(QString("Retrying in %1 s").arg(remaining_));
    }
    // Checked apart from the decrement, so a start value of 0 also ends the timer, at its first
    // tick.
    if (remaining_ <= 0) {
        timer_.cancel();
    }
}

PageLoadingView::PageLoadingView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ProgressRing(this), 0, Qt::AlignHCenter);
    auto* text = new SmartText(qt(AppLocalizations::of().loading()), TextStyle{TextRole::small}, 1,
                               Qt::AlignHCenter, this);
    text->setObjectName("Loading text");
    layout->addWidget(text);
}

// The returned widget has no parent: the caller owns it until a layout or parent takes it over.
QWidget* centredPageLoadingView() {
    auto* loading = new QWidget;
    auto* layout = new QVBoxLayout(loading);
    layout->addStretch(1);
    layout->addWidget(new PageLoadingView(loading));
    layout->addStretch(1);
    return loading;
}

// `next` must be a new, non-null widget; passing the current one would hide it and mark it for
// deletion before adding it again.
void replacePageContent(QBoxLayout& area, QWidget*& current, QWidget* next) {
    if (current) {
        current->hide();
        current->deleteLater();
    }
    current = next;
    area.addWidget(current);
    rescaleWithin(current);
}

}  // namespace melvora
