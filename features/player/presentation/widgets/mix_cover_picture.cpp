/*
 * Sizes, loads and paints a square cover. An empty URL takes the packaged picture at once, while
 * any other starts a detached load that stores the result and asks for a repaint, or calls the
 * subclass's failure hook.
 */
#include "features/player/presentation/widgets/mix_cover_picture.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/detach.hpp"

namespace melvora {

namespace {
constexpr const char* coverAsset = ":/packages/design_system/assets/images/cover_playlist.png";
}  // namespace

MixCoverPicture::MixCoverPicture(double shareOfHeight, QWidget* parent)
    : QWidget(parent), shareOfHeight_(shareOfHeight) {
    setObjectName("Mix cover");
}

void MixCoverPicture::rescale(int windowHeight) {
    // A share of 0.3 gives 270 pixels for a height of 900; at 40 it would give 12, so the minimum
    // of 16 applies.
    const int side = std::max(16, static_cast<int>(std::lround(shareOfHeight_ * windowHeight)));
    setFixedSize(side, side);
    resized();
}

void MixCoverPicture::showCover(const std::string& url, const Loader& loader) {
    if (url.empty()) {
        picture_ = QPixmap(coverAsset);
    } else {
        detach(load(QPointer<MixCoverPicture>(this), loader, QString::fromStdString(url)));
    }
}

void MixCoverPicture::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    painter.setClipPath(clip);
    painter.drawPixmap(rect(), picture_);
}

QCoro::Task<> MixCoverPicture::load(QPointer<MixCoverPicture> self, Loader loader, QString url) {
    try {
        QPixmap picture = co_await loader(url);
        // The widget may be deleted while the load is suspended; the QPointer is then null and the
        // result is dropped.
        if (self) {
            self->picture_ = std::move(picture);
            self->update();
        }
    } catch (...) {
        if (self) {
            self->loadFailed();
        }
    }
}

}  // namespace melvora
