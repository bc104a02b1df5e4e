#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "design_system/views/scalable.hpp"
#include "features/feedback/presentation/cubits/feedback_widget_cubit.hpp"
#include "features/feedback/presentation/negative_feedback_modal.hpp"
#include "features/player/domain/entities/song.hpp"
#include "platform/stream.hpp"

class QAbstractButton;

namespace melvora {

class SmartIconButton;

// What the feedback control asks of the page it sits on.
struct FeedbackWidgetActions {
    // The song playing now; throws when no song is current (silence, an advert).
    std::function<SongPtr()> currentSong;
    // Feedback was accepted by the server (the page thanks the user).
    std::function<void()> feedbackAccepted;
    // Closes what lies above the page (used once the dislike dialog has closed).
    std::function<void()> closeTop = closeTopLayer;
};

// The like and dislike control of the player page, by its holder's state: a small progress
// mark while loading or sending, the two buttons when the kinds are known, and "Check your
// internet connection." after a failure (a tap fetches the kinds again). Showing it in the
// initial state starts fetching the kinds. The dislike dialog is laid over `dialogHost`.
class FeedbackWidget : public QWidget, public Scalable {
    Q_OBJECT
public:
    static constexpr const char* likeButtonName = "Positive feedback button";
    static constexpr const char* dislikeButtonName = "Negative feedback button";
    static constexpr const char* errorTextName = "Feedback error";
    static constexpr const char* loadingName = "Feedback loading";

    FeedbackWidget(std::shared_ptr<FeedbackWidgetCubit> cubit, FeedbackWidgetActions actions,
                   QWidget* dialogHost, QWidget* parent = nullptr);
    ~FeedbackWidget() override;

    // Whether a song is current; without one the buttons are dimmed and send nothing.
    void setSongAvailable(bool available);
    bool songAvailable() const noexcept { return songAvailable_; }

    // What the buttons do.
    void like();
    void dislike();

    void rescale(int windowHeight) override;

private:
    void showState(const FeedbackWidgetState& state);
    // The current song, or null (logged) when there is none.
    SongPtr currentSongOrNull() const;

    std::shared_ptr<FeedbackWidgetCubit> cubit_;
    FeedbackWidgetActions actions_;
    QPointer<QWidget> dialogHost_;
    QWidget* loading_ = nullptr;
    QWidget* buttons_ = nullptr;
    SmartIconButton* like_ = nullptr;
    SmartIconButton* dislike_ = nullptr;
    QAbstractButton* error_ = nullptr;
    bool songAvailable_ = true;
    Subscription subscription_;
};

}  // namespace melvora
