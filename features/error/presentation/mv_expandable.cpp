#include "features/error/presentation/mv_expandable.hpp"

#include <QAbstractButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "design_system/elements/smart_text.hpp"

namespace melvora {

namespace {

using namespace std::chrono_literals;

constexpr Microseconds fadeStep = 30ms;

// The tappable heading: its text, bold, across the whole width.
class ExpandableHeading : public QAbstractButton {
public:
    ExpandableHeading(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        auto* label =
            new SmartText(text, TextStyle{TextRole::small, true}, 1, Qt::AlignHCenter, this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

MvExpandable::MvExpandable(const QString& heading, const QString& body, QWidget* parent)
    : QWidget(parent) {
    heading_ = new ExpandableHeading(heading, this);
    heading_->setObjectName(headingName);
    connect(heading_, &QAbstractButton::clicked, this, [this] { toggle(); });

    area_ = new QScrollArea(this);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only the text shows, on the page background.
    area_->setStyleSheet(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    // Hidden details cannot be scrolled, and show no scroll bar.
    area_->setEnabled(false);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Line breaks of the details (error, stack frames) as line separators, which the text
    // wraps at.
    showBody(QString(body).replace('\n', QChar::LineSeparator), 0.0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(heading_);
    layout->addWidget(area_);
    rescale(scaleHeight(this));
}

// The text in white at the given opacity, from the top of the area. Rebuilt for each step of
// a fade: ten small rebuilds per tap.
void MvExpandable::showBody(const QString& text, double opacity) {
    shown_ = opacity;
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    QColor colour(Qt::white);
    colour.setAlphaF(static_cast<float>(opacity));
    body_ = new SmartText(text, TextStyle{TextRole::small, false, true, colour}, bodyMaxLines,
                          Qt::AlignLeft, holder);
    body_->setObjectName("Expandable body");
    column->addWidget(body_);
    column->addStretch(1);
    area_->setWidget(holder);  // releases the previous text
}

void MvExpandable::toggle() {
    from_ = shown_;
    target_ = target_ == 0.0 ? 1.0 : 0.0;
    area_->setEnabled(target_ == 1.0);
    area_->setVerticalScrollBarPolicy(target_ == 1.0 ? Qt::ScrollBarAsNeeded
                                                     : Qt::ScrollBarAlwaysOff);
    fadeStart_ = clock().now();
    fade_ = clock().periodic(fadeStep, [this] { step(); });
}

void MvExpandable::step() {
    const auto elapsed =
        clock().now().microsecondsSinceEpoch() - fadeStart_.microsecondsSinceEpoch();
    const double done = std::clamp(
        static_cast<double>(elapsed) / static_cast<double>(fadeDuration.count()), 0.0, 1.0);
    showBody(body_->text(), from_ + (target_ - from_) * done);
    if (done >= 1.0) {
        fade_.cancel();
    }
}

void MvExpandable::rescale(int windowHeight) {
    area_->setFixedHeight(std::max(40, windowHeight / 3));
}

}  // namespace melvora
