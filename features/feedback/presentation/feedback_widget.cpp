/*
 * Shows a waiting mark, the button pair or an error text, according to the state the cubit
 * publishes. A tap reads the ready kinds back from the cubit, pairs one with the current song and
 * goes through send; a dislike first opens the dialog where a reason is chosen. The view is not
 * changed by the tap itself but by the cubit's next state. The dialog and the error text hold the
 * cubit only weakly.
 */
#include "features/feedback/presentation/feedback_widget.hpp"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "design_system/elements/smart_icon_button.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "features/feedback/domain/utils/feedback_type_utils.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/logger/logger.hpp"
#include "platform/detach.hpp"
#include "platform/error_text.hpp"
#include "platform/overloaded.hpp"

namespace melvora {

namespace {

// A still ring in a square of 4 % of the window height: costs nothing while it waits.
class LoadingMark : public QWidget, public Scalable {
public:
    explicit LoadingMark(QWidget* parent) : QWidget(parent) { rescale(scaleHeight(this)); }
    void rescale(int windowHeight) override {
        // At a window height of 1080 this is 43.2, rounded to 43 pixels; the floor of 8 takes over
        // in very low windows.
        const int side = std::max(8, static_cast<int>(std::lround(0.04 * windowHeight)));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal pen = std::max<qreal>(2.0, width() / 10.0);
        painter.setPen(QPen(MelvoraTheme::highlight(), pen, Qt::SolidLine, Qt::RoundCap));
        // Half of the stroke falls outside the box, so the inset keeps it from being cut off at
        // the edges.
        const QRectF box = QRectF(rect()).adjusted(pen + 2, pen + 2, -pen - 2, -pen - 2);
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the
        // arc starts at the top, runs over the left and the bottom, and leaves the upper right
        // quarter open.
        painter.drawArc(box, 90 * 16, 270 * 16);
    }
};

// The one-line error text; a tap runs its action.
class TappableText : public QAbstractButton {
public:
    TappableText(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setText(text);
        auto* label = new SmartText(text, TextStyle{TextRole::small}, 1, Qt::AlignHCenter, this);
        // Lets the press through to the button beneath; otherwise the label, which covers it,
        // could take the tap.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
        setMinimumWidth(
            QFontMetrics(MelvoraTheme::font(TextStyle{TextRole::small})).horizontalAdvance(text) +
            8);
    }

protected:
    // The base class declares this pure virtual, and the label draws the text, so nothing is left
    // to paint.
    void paintEvent(QPaintEvent*) override {}
};

// Sends and, once the server has accepted it, thanks the user.
QCoro::Task<> send(std::shared_ptr<FeedbackWidgetCubit> cubit, std::string key, SongPtr song,
                   std::function<void()> accepted) {
    auto sending = cubit->submitFeedback(std::move(key), std::move(song));
    // A failed sending comes back as false with the error state already handed to publish, so it
    // needs no catch here.
    const bool sent = co_await sending;
    if (sent && accepted) {
        accepted();
    }
}

}  // namespace

FeedbackWidget::FeedbackWidget(std::shared_ptr<FeedbackWidgetCubit> cubit,
                               FeedbackWidgetActions actions, QWidget* dialogHost, QWidget* parent)
    : QWidget(parent),
      cubit_(std::move(cubit)),
      actions_(std::move(actions)),
      dialogHost_(dialogHost) {
    setObjectName("Feedback control");
    loading_ = new LoadingMark(this);
    loading_->setObjectName(loadingName);

    buttons_ = new QWidget(this);
    like_ = new SmartIconButton([this] { like(); }, icons::thumbUp, SmartIconSize::xs,
                                MelvoraTheme::primary(), buttons_);
    like_->setObjectName(likeButtonName);
    like_->setAccessibleName(likeButtonName);
    dislike_ = new SmartIconButton([this] { dislike(); }, icons::thumbDown, SmartIconSize::xs,
                                   MelvoraTheme::primary(), buttons_);
    dislike_->setObjectName(dislikeButtonName);
    dislike_->setAccessibleName(dislikeButtonName);
    // A hidden button keeps its space, so the remaining one does not move when the list offers
    // only one side.
    for (QWidget* button : {static_cast<QWidget*>(like_), static_cast<QWidget*>(dislike_)}) {
        QSizePolicy keep = button->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        button->setSizePolicy(keep);
    }
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(like_);
    row->addWidget(dislike_);

    std::weak_ptr<FeedbackWidgetCubit> weak = cubit_;
    error_ = new TappableText(
        QString::fromStdString(AppLocalizations::of().noConnectionDescription()), this);
    error_->setObjectName(errorTextName);
    connect(error_, &QAbstractButton::clicked, this, [weak] {
        if (auto cubit = weak.lock(); cubit && !cubit->isClosed()) {
            detach(cubit->initWidget());
        }
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(loading_, 0, Qt::AlignCenter);
    layout->addWidget(buttons_, 0, Qt::AlignCenter);
    layout->addWidget(error_, 0, Qt::AlignCenter);

    // Listening first: fetching may publish before showState returns.
    subscription_ = cubit_->listen([this](const FeedbackWidgetState& state) { showState(state); });
    showState(cubit_->state());
}

FeedbackWidget::~FeedbackWidget() {
    // The listener captures this widget, so it must be gone before the members it touches are
    // destroyed.
    subscription_.cancel();
}

void FeedbackWidget::rescale(int) {
    // The marks and buttons rescale themselves; only the layout needs to follow.
    updateGeometry();
}

void FeedbackWidget::showState(const FeedbackWidgetState& state) {
    const bool ready = std::holds_alternative<FeedbackWidgetReady>(state);
    const bool failed = std::holds_alternative<FeedbackWidgetError>(state);
    loading_->setVisible(!ready && !failed);
    buttons_->setVisible(ready);
    error_->setVisible(failed);
    if (const auto* kinds = std::get_if<FeedbackWidgetReady>(&state)) {
        // A list without one side leaves that button out.
        like_->setVisible(firstPositive(kinds->types).has_value());
        dislike_->setVisible(!negatives(kinds->types).empty());
    }
    // Has to stay last: a fetch that finishes at once publishes from within this call, and steps
    // after it would overwrite the newer view with the old state.
    if (std::holds_alternative<FeedbackWidgetInitial>(state) && !cubit_->isClosed()) {
        detach(cubit_->initWidget());
    }
}

void FeedbackWidget::setSongAvailable(bool available) {
    // The buttons start out enabled and undimmed, matching the initial true, so a first call with
    // true has nothing to do.
    if (available == songAvailable_) {
        return;
    }
    songAvailable_ = available;
    like_->setEnabled(available);
    dislike_->setEnabled(available);
    if (available) {
        // Qt deletes the installed effect here, so no pointer to it is kept.
        buttons_->setGraphicsEffect(nullptr);
    } else {
        auto* dim = new QGraphicsOpacityEffect(buttons_);
        dim->setOpacity(0.35);
        buttons_->setGraphicsEffect(dim);
    }
}

SongPtr FeedbackWidget::currentSongOrNull() const {
    if (!actions_.currentSong) {
        return nullptr;
    }
    // The page signals a missing song by throwing; turned into null here, a tap during an advert
    // ends with a log line and no request.
    try {
        return actions_.currentSong();
    } catch (...) {
        logger("No feedback without a current song: " + errorText(std::current_exception()));
        return nullptr;
    }
}

void FeedbackWidget::like() {
    const auto* ready = std::get_if<FeedbackWidgetReady>(&cubit_->state());
    if (!ready || cubit_->isClosed()) {
        return;
    }
    const auto positive = firstPositive(ready->types);
    const SongPtr song = positive ? currentSongOrNull() : nullptr;
    if (!song) {
        return;
    }
    detach(send(cubit_, positive->key, song, actions_.feedbackAccepted));
}

void FeedbackWidget::dislike() {
    const auto* ready = std::get_if<FeedbackWidgetReady>(&cubit_->state());
    // The host is held by a QPointer, which turns null when the host is destroyed; there is
    // nothing to lay the dialog over then.
    if (!ready || cubit_->isClosed() || !dialogHost_) {
        return;
    }
    auto reasons = toViewModels(negatives(ready->types));
    // The song is fixed before the dialog opens, so a reason confirmed after playback has moved on
    // still goes to the song that was disliked.
    const SongPtr song = reasons.empty() ? nullptr : currentSongOrNull();
    if (!song) {
        return;
    }
    std::weak_ptr<FeedbackWidgetCubit> weak = cubit_;
    auto accepted = actions_.feedbackAccepted;
    NegativeFeedbackModal::Actions dialogActions;
    // Captures no widget pointer, so it stays valid if this widget goes first, and it does nothing
    // when the cubit is gone or closed.
    dialogActions.confirm = [weak, song, accepted](std::string key) {
        if (auto cubit = weak.lock(); cubit && !cubit->isClosed()) {
            detach(send(cubit, std::move(key), song, accepted));
        }
    };
    dialogActions.cancel = actions_.closeTop;
    auto* dialog = NegativeFeedbackModal::open(dialogHost_, song, std::move(reasons),
                                               std::move(dialogActions));
    auto closeTop = actions_.closeTop;
    connect(dialog, &NegativeFeedbackModal::closed, this, [closeTop] {
        if (closeTop) {
            closeTop();
        }
    });
}

}  // namespace melvora
