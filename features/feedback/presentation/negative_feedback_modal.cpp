/*
 * Shows a modal card over a host page that asks for one reason and hands the chosen reason's key
 * to the caller's confirm action. open() replaces the dialog held in openDialog, builds the new
 * one over the host, and placeCard() then sizes and centres the card. Host resizes reach the event
 * filter, which resizes the backdrop, and that in turn runs placeCard() again. The buttons and a
 * release beside the card only run the caller's actions; dismiss() is what hides the dialog,
 * reports it closed and schedules its deletion.
 */
#include "features/feedback/presentation/negative_feedback_modal.hpp"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "design_system/elements/buttons.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/translations/qt_text.hpp"
#include "design_system/views/scalable.hpp"
#include "design_system/views/scroll_column.hpp"
#include "features/common/routes/routes.hpp"
#include "features/l10n/app_localizations.hpp"

namespace melvora {

namespace {

// The one dialog that counts as shown. A QPointer turns null when the dialog is deleted, so a host
// destroyed together with its dialog leaves no dangling pointer here.
QPointer<NegativeFeedbackModal> openDialog;

// The round mark of a reason row: a ring in the highlight colour, filled while selected.
class RadioMark : public QWidget, public Scalable {
public:
    explicit RadioMark(QAbstractButton* row) : QWidget(row), row_(row) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        rescale(scaleHeight(this));
    }
    void rescale(int windowHeight) override {
        // 2.8 % of the window height but at least 14 pixels: a height of 800 gives 22, a height of
        // 400 gives 14.
        const int side = std::max(14, static_cast<int>(std::lround(0.028 * windowHeight)));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal pen = std::max<qreal>(2.0, width() / 10.0);
        // The pen is centred on the outline, so half its width is taken off each side to keep the
        // ring inside the widget.
        const QRectF ring = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
        painter.setPen(QPen(MelvoraTheme::highlight(), pen));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        if (row_->isChecked()) {
            const qreal inset = width() / 4.0;
            painter.setPen(Qt::NoPen);
            painter.setBrush(MelvoraTheme::highlight());
            painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
        }
    }

private:
    QAbstractButton* row_;
};

// One reason: the mark and the title in at most two lines; a click anywhere selects it.
class ReasonRow : public QAbstractButton {
public:
    ReasonRow(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        // Buttons are one line high by default; a title may take two.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setText(title);
        auto* mark = new RadioMark(this);
        auto* label = new SmartText(title, TextStyle{TextRole::small}, 2, Qt::AlignLeft, this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setObjectName("Reason title");
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(12);
        layout->addWidget(mark, 0, Qt::AlignVCenter);
        layout->addWidget(label, 1);
        // The mark reads the checked state only while painting, so each toggle has to ask for a
        // repaint.
        connect(this, &QAbstractButton::toggled, mark, qOverload<>(&QWidget::update));
    }

protected:
    // QAbstractButton leaves painting pure virtual; the child mark and label draw the row.
    void paintEvent(QPaintEvent*) override {}
};

// The card: the dialog background colour, rounded.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(MelvoraTheme::dialogBackground());
        const qreal radius = std::min<qreal>(MelvoraTheme::cardRadius, height() / 4.0);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

}  // namespace

NegativeFeedbackModal* NegativeFeedbackModal::open(QWidget* host, SongPtr song,
                                                   std::vector<FeedbackTypeViewModelPtr> reasons,
                                                   Actions actions) {
    if (openDialog) {
        openDialog->dismiss();
    }
    auto* dialog =
        new NegativeFeedbackModal(host, std::move(song), std::move(reasons), std::move(actions));
    openDialog = dialog;
    dialog->setGeometry(host->rect());
    dialog->raise();
    dialog->show();
    dialog->placeCard();
    return dialog;
}

NegativeFeedbackModal* NegativeFeedbackModal::shown() {
    return openDialog.data();
}

NegativeFeedbackModal::NegativeFeedbackModal(QWidget* host, SongPtr song,
                                             std::vector<FeedbackTypeViewModelPtr> reasons,
                                             Actions actions)
    : QWidget(host),
      song_(std::move(song)),
      reasons_(std::move(reasons)),
      actions_(std::move(actions)) {
    setObjectName(dialogName);
    const AppLocalizations& texts = AppLocalizations::of();
    card_ = new Card(this);
    card_->setObjectName("Negative feedback card");
    auto* layout = new QVBoxLayout(card_);
    layout->setSpacing(10);

    auto* question = new SmartText(qt(texts.negativeFeedbackQuestion()),
                                   TextStyle{TextRole::medium, true}, 3, Qt::AlignHCenter, card_);
    question->setObjectName("Negative feedback question");
    auto* songTitle =
        new SmartText(qt(song_ ? song_->metadata->title : std::string()),
                      TextStyle{TextRole::small, false, false, MelvoraTheme::highlight()}, 2,
                      Qt::AlignHCenter, card_);
    songTitle->setObjectName("Negative feedback song");
    auto* note = new SmartText(qt(texts.negativeFeedbackNote()), TextStyle{TextRole::small}, 3,
                               Qt::AlignHCenter, card_);
    note->setObjectName("Negative feedback note");
    layout->addWidget(question);
    layout->addWidget(songTitle);
    layout->addWidget(note);
    layout->addSpacing(6);

    // The reasons scroll when they do not all fit, so the buttons below stay in reach.
    reasonsBox_ = new QWidget;
    reasonsBox_->setObjectName("Negative feedback reasons");
    auto* rows = new QVBoxLayout(reasonsBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(layout->spacing());
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // Buttons join the group in the order of reasons_; selectedKey() relies on the two orders
    // matching.
    for (const auto& reason : reasons_) {
        auto* row = new ReasonRow(qt(feedbackTypeLabel(*reason)), reasonsBox_);
        row->setObjectName(reasonName);
        group_->addButton(row);
        rows->addWidget(row);
    }
    reasonsScroll_ = makeScrollColumn(reasonsBox_, card_);
    layout->addWidget(reasonsScroll_);
    if (!group_->buttons().isEmpty()) {
        // With one checked from the start, the exclusive group keeps a selection, so selectedKey()
        // finds a key unless the list is empty.
        group_->buttons().front()->setChecked(true);
    }
    layout->addSpacing(6);

    QPointer<NegativeFeedbackModal> self(this);
    auto* cancel = new MvOutlinedButton(
        [self] {
            // After dismiss() the dialog lives on until its deletion but is no longer the shown
            // one, so a late click here does not run the action.
            if (self && shown() == self && self->actions_.cancel) {
                self->actions_.cancel();
            }
        },
        qt(texts.cancel()), card_);
    cancel->setObjectName(cancelButtonName);
    auto* confirm = new GradientButton(
        [self] {
            if (self && self->actions_.confirm && !self->reasons_.empty()) {
                self->actions_.confirm(self->selectedKey());
            }
        },
        qt(texts.confirm()), false, card_);
    confirm->setObjectName(confirmButtonName);
    confirm->setEnabled(!reasons_.empty());
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addSpacing(16);
    buttons->addWidget(confirm);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Lets eventFilter() follow the host's size, since a child widget does not resize with its
    // parent by itself.
    host->installEventFilter(this);
}

std::string NegativeFeedbackModal::selectedKey() const {
    const auto buttons = group_->buttons();
    // With nothing checked the lookup is for a null button and gives -1, which ends in an empty
    // key.
    const int index = static_cast<int>(buttons.indexOf(group_->checkedButton()));
    if (index < 0 || index >= static_cast<int>(reasons_.size())) {
        return {};
    }
    return reasons_[static_cast<std::size_t>(index)]->key;
}

std::vector<QAbstractButton*> NegativeFeedbackModal::reasonButtons() const {
    const auto buttons = group_->buttons();
    return {buttons.begin(), buttons.end()};
}

void NegativeFeedbackModal::dismiss() {
    // The flag is set before closed() is emitted, so a slot that calls dismiss() again returns
    // here and the signal goes out once.
    if (dismissed_) {
        return;
    }
    dismissed_ = true;
    // Cleared before closed() is emitted, so its slots no longer find this dialog through shown().
    if (openDialog == this) {
        openDialog = nullptr;
    }
    if (parentWidget()) {
        parentWidget()->removeEventFilter(this);
    }
    hide();
    Q_EMIT closed();
    // Deletion waits for the event loop because dismiss() can be running inside one of this
    // dialog's own button callbacks or mouse handlers.
    deleteLater();
}

bool NegativeFeedbackModal::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void NegativeFeedbackModal::mousePressEvent(QMouseEvent* event) {
    // The page below takes no clicks while the dialog is shown.
    event->accept();
}

void NegativeFeedbackModal::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // A release on the card itself can propagate up to here, so only a point outside its geometry
    // counts as cancelling.
    if (!card_->geometry().contains(event->position().toPoint()) && shown() == this &&
        actions_.cancel) {
        actions_.cancel();
    }
}

void NegativeFeedbackModal::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 138));
}

void NegativeFeedbackModal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

// Sizes the card from the dialog's height: at 1280 x 800 the margin is 32 and the width 600 (75 %
// of the height, at least 320, then cut to the dialog's width less two margins). The card's
// contents are rescaled first because the heights measured below depend on them.
void NegativeFeedbackModal::placeCard() {
    const int windowHeight = std::max(1, height());
    rescaleTree(card_, windowHeight);
    const int margin = std::max(12, static_cast<int>(std::lround(0.04 * windowHeight)));
    card_->layout()->setContentsMargins(margin, margin, margin, margin);
    const int width =
        std::max(1, std::min(std::max(320, static_cast<int>(std::lround(0.75 * windowHeight))),
                             this->width() - 2 * margin));
    // The reasons at their full height first; what does not fit then scrolls.
    const int rowsHeight =
        std::max(0, reasonsBox_->layout()->totalHeightForWidth(std::max(1, width - 2 * margin)));
    reasonsScroll_->setFixedHeight(rowsHeight);
    // Drops the layout's cached sizes so the next measurement sees the new scroll height.
    card_->layout()->invalidate();
    int wanted = card_->layout()->totalHeightForWidth(width);
    const int available = this->height() - 2 * margin;
    // Only the reasons give way. With 400 pixels of rows, 800 wanted and 736 available, they
    // shrink by 64 to 336 and the card to 736. They keep at least two margins (64 here), or their
    // full height if that is smaller.
    if (wanted > available) {
        const int scrolled =
            std::max(std::min(rowsHeight, 2 * margin), rowsHeight - (wanted - available));
        reasonsScroll_->setFixedHeight(scrolled);
        wanted -= rowsHeight - scrolled;
    }
    // When even that floor leaves the card too tall, its height is cut to what is available.
    const int height = std::max(1, std::min(wanted, available));
    card_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void closeTopLayer() {
    if (auto* dialog = NegativeFeedbackModal::shown()) {
        dialog->dismiss();
        // One call closes one layer; a page beneath the dialog stays.
        return;
    }
    popDrawer();
}

}  // namespace melvora
