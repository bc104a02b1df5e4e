#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "features/feedback/presentation/view_models/feedback_type_view_model.hpp"
#include "features/player/domain/entities/song.hpp"

class QButtonGroup;
class QScrollArea;
class QVBoxLayout;

namespace melvora {

class SmartText;

// The dislike dialog: a card centred over its host (the page) on a dimmed backdrop, asking
// why the song is not liked, with one row per reason (the first selected), "Cancel" and
// "Confirm". One is shown at a time; it is the top layer that closeTopLayer closes.
class NegativeFeedbackModal : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* dialogName = "Negative feedback dialog";
    static constexpr const char* reasonName = "Negative feedback reason";
    static constexpr const char* cancelButtonName = "Cancel feedback button";
    static constexpr const char* confirmButtonName = "Confirm feedback button";

    struct Actions {
        // Runs with the selected reason's key.
        std::function<void(std::string key)> confirm;
        // Closes the dialog (Cancel, a tap beside the card) while it is shown.
        std::function<void()> cancel;
    };

    // Shows a dialog over `host` for `song` with `reasons` (at least one) and makes it the
    // open one; a dialog already open is closed first. The host owns it.
    static NegativeFeedbackModal* open(QWidget* host, SongPtr song,
                                       std::vector<FeedbackTypeViewModelPtr> reasons,
                                       Actions actions);
    // The dialog shown now, or null.
    static NegativeFeedbackModal* shown();

    // Hides the dialog, emits closed() and deletes it later. Safe to repeat.
    void dismiss();

    const SongPtr& song() const noexcept { return song_; }
    const std::vector<FeedbackTypeViewModelPtr>& reasons() const noexcept { return reasons_; }
    // The key of the selected reason.
    std::string selectedKey() const;
    std::vector<QAbstractButton*> reasonButtons() const;
    QWidget* card() const noexcept { return card_; }

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    NegativeFeedbackModal(QWidget* host, SongPtr song,
                          std::vector<FeedbackTypeViewModelPtr> reasons, Actions actions);
    void placeCard();

    SongPtr song_;
    std::vector<FeedbackTypeViewModelPtr> reasons_;
    Actions actions_;
    QWidget* card_ = nullptr;
    QWidget* reasonsBox_ = nullptr;
    QScrollArea* reasonsScroll_ = nullptr;
    QButtonGroup* group_ = nullptr;
    bool dismissed_ = false;
};

// Closes the top layer above the screen: the open dislike dialog if there is one, else a
// page pushed above the screen (popDrawer).
void closeTopLayer();

}  // namespace melvora
