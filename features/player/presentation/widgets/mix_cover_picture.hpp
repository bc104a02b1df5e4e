#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "design_system/views/scalable.hpp"

namespace melvora {

// A mix's square cover with rounded corners, its side a share of the window height: the
// packaged placeholder without a URL, otherwise the picture the loader brings. What a
// failed load shows is the subclass's choice.
class MixCoverPicture : public QWidget, public Scalable {
public:
    // Loads a cover picture; throws when it cannot.
    using Loader = std::function<QCoro::Task<QPixmap>(QString url)>;

    void rescale(int windowHeight) override;
    const QPixmap& picture() const noexcept { return picture_; }

protected:
    MixCoverPicture(double shareOfHeight, QWidget* parent);

    // Shows `url`'s picture, or the placeholder when `url` is empty. Called once, at the end
    // of the subclass's constructor, since a failure may be reported before it returns.
    void showCover(const std::string& url, const Loader& loader);
    virtual void loadFailed() {}
    // After the side changed.
    virtual void resized() {}

    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> load(QPointer<MixCoverPicture> self, Loader loader, QString url);

    double shareOfHeight_;
    QPixmap picture_;
};

}  // namespace melvora
