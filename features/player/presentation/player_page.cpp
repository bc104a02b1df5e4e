/*
 * Builds the player screen and keeps it in step with a PlayerPageCubit. PlayerPage lays out a
 * header, an alert area and a content area, then listens to two streams: states replace the
 * content view, warnings rebuild the alerts. In the ready state the content is assembled from
 * small widgets that listen on their own to the audio and download streams, so a new position or
 * download count changes labels without rebuilding the view. User actions go the other way,
 * through the audio object, the cubit or the functions in PlayerPageActions. The cubit must
 * outlive the views, which is why the destructor works in a fixed order.
 */
#include "features/player/presentation/player_page.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <qcoro/qcoronetworkreply.h>

#include "design_system/elements/logo_name_horizontal.hpp"
#include "design_system/elements/smart_icon_button.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/elements/wrapper.hpp"
#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/translations/qt_text.hpp"
#include "design_system/views/alert_widget.hpp"
#include "design_system/views/error_view.hpp"
#include "design_system/views/responsive.hpp"
#include "design_system/views/scalable.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/download/domain/cubits/download_cubit.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/domain/utils/media_item_extension.hpp"
#include "features/player/domain/utils/mix_utils.hpp"
#include "features/player/presentation/player_page_audio.hpp"
#include "features/player/presentation/widgets/mix_cover_picture.hpp"
#include "platform/detach.hpp"
#include "platform/overloaded.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

// Title row: the way back to the library and the mix title in at most two lines.
QWidget* mixInfoTitle(const Mix& mix, const PlayerPageActions& actions, QWidget* parent) {
    auto* row = new QWidget(parent);
    // The button outlives this call, so its handler holds its own copy of the function instead of
    // a reference to actions.
    auto navigate = actions.navigate;
    auto* back = new SmartIconButton([navigate] { navigate(Routes::library); }, icons::arrowBack,
                                     SmartIconSize::xs, std::nullopt, row);
    back->setObjectName(PlayerPage::backButtonName);
    back->setAccessibleName(PlayerPage::backButtonName);
    auto* title =
        new SmartText(qt(mix.title), TextStyle{TextRole::large, true}, 2, Qt::AlignHCenter, row);
    title->setObjectName("Mix title");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(back);
    layout->addWidget(title, 1);
    // Balances the back control so the title stays centred.
    layout->addSpacing(back->width());
    return row;
}

// The cover of the mix's first radio at 30 % of the window height, or the no-connection
// text when it cannot be loaded.
class MixPhoto : public MixCoverPicture {
public:
    // The failure text is created before showCover starts the load, because loadFailed uses it
    // without a null check. A mix without radios passes an empty address.
    MixPhoto(const Mix& mix, const PlayerPageActions& actions, QWidget* parent)
        : MixCoverPicture(0.3, parent) {
        noInternet_ = new SmartText(qt(AppLocalizations::of().noInternet()),
                                    TextStyle{TextRole::small}, 2, Qt::AlignHCenter, this);
        noInternet_->setObjectName("Cover failure");
        noInternet_->hide();
        rescale(scaleHeight(this));
        showCover(mix.radios.empty() ? std::string() : mix.radios.front()->cover,
                  actions.loadCover);
    }
    // Asks isHidden and not isVisible: the answer depends on whether the text itself was shown, so
    // it holds even while the page around it is not on screen.
    bool failed() const noexcept { return !noInternet_->isHidden(); }

protected:
    // The failure text lies over the picture outside any layout, so its geometry has to follow the
    // widget's size by hand.
    void resized() override {
        if (noInternet_) {
            noInternet_->setGeometry(rect());
        }
    }
    void loadFailed() override {
        noInternet_->setGeometry(rect());
        noInternet_->show();
    }

private:
    SmartText* noInternet_ = nullptr;
};

// Draws a control as refused, dimmed as the feedback control dims its buttons: an icon
// button paints the same whether it takes clicks or not.
void showEnabled(QWidget* control, bool enabled) {
    // Safe to repeat with the same value: a control that is already dimmed keeps its effect
    // instead of getting a new one. Setting a null effect makes Qt delete the installed one, so no
    // pointer to it may be kept.
    control->setEnabled(enabled);
    if (enabled) {
        control->setGraphicsEffect(nullptr);
    } else if (!control->graphicsEffect()) {
        auto* dim = new QGraphicsOpacityEffect(control);
        dim->setOpacity(0.35);
        control->setGraphicsEffect(dim);
    }
}

// One detail line: an icon and a one-line text.
SmartText* detailLine(QVBoxLayout* layout, char16_t icon, const QString& text, const char* name,
                      QWidget* parent) {
    // The row owns the icon and the label. The label is returned so that a caller can change its
    // text later; the hours and songs lines never change, so their labels are not kept.
    auto* row = new QWidget(parent);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(new IconGlyph(icon, SmartIconSize::xxs, MelvoraTheme::hint(), row));
    rowLayout->addSpacing(10);
    auto* label = new SmartText(text, TextStyle{TextRole::small}, 1, Qt::AlignLeft, row);
    label->setObjectName(name);
    rowLayout->addWidget(label, 1);
    layout->addWidget(row);
    return label;
}

// Length, song count, download state of the mix and the time its stored files play.
class MixInfoColumn : public QWidget {
public:
    // The song total is computed once, as the mix does not change during the column's life. Both
    // changing lines get a text for zero before the streams are listened to, and keep it when
    // there is no download holder.
    MixInfoColumn(const MixPtr& mix, DownloadCubit* downloads, QWidget* parent)
        : QWidget(parent), mixId_(mix->id), total_(totalSongs(*mix)) {
        const AppLocalizations& texts = AppLocalizations::of();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        detailLine(layout, icons::schedule, qt(texts.mixHours(totalHours(*mix))), "Mix hours",
                   this);
        detailLine(layout, icons::musicNote, qt(texts.mixSongs(total_)), "Mix songs", this);
        download_ = detailLine(layout, icons::download, {}, "Mix download", this);
        offline_ = detailLine(layout, icons::downloadDone, {}, "Mix offline time", this);
        showCount(0);
        showOfflineTime(0);
        if (downloads) {
            counts_ = downloads->mixDownloadCounts().listen(
                [this](const DownloadCubit::MixDownloadCounts& counts) {
                    // The map covers mixes by id; a mix without an entry counts as zero downloaded
                    // songs.
                    const auto it = counts.find(mixId_);
                    showCount(it == counts.end() ? 0 : it->second);
                });
            stored_ = downloads->mixStoredSeconds().listen(
                [this](const DownloadCubit::MixStoredSeconds& stored) {
                    const auto it = stored.find(mixId_);
                    showOfflineTime(it == stored.end() ? 0 : it->second);
                });
        }
    }

private:
    void showOfflineTime(std::int64_t seconds) {
        offline_->setText(qt(AppLocalizations::of().offlineTime(seconds)));
    }

    // Chooses the wording by comparing with the song total: with 40 songs, a count of 12 gives the
    // downloading text with 12 and 40, and a count of 40 gives the downloaded text. A mix with no
    // songs matches at once with 0 of 0.
    void showCount(std::int64_t count) {
        const AppLocalizations& texts = AppLocalizations::of();
        download_->setText(
            qt(count == total_ ? texts.mixDownloaded() : texts.mixDownloading(count, total_)));
    }

    std::int64_t mixId_;
    std::int64_t total_;
    SmartText* download_;
    SmartText* offline_;
    Subscription counts_;
    Subscription stored_;
};

// A 4-unit track: the played part in the highlight colour, the rest darker, no thumb.
class ProgressTrack : public QWidget {
public:
    explicit ProgressTrack(QWidget* parent) : QWidget(parent) {
        setFixedHeight(MelvoraTheme::progressTrackHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setObjectName("Progress bar");
        // It paints every pixel it covers: its repaints need not repaint the page under it.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // Repaints only when the played part changes by at least a pixel.
    void setProgress(std::int64_t value, std::int64_t maximum) {
        // The exact values are stored even when nothing is repainted, so value() and maximum()
        // stay current. On a track 120 pixels wide with a maximum of 240000 ms, one pixel stands
        // for 2000 ms, so with one call a second about every other call skips the repaint.
        value_ = value;
        maximum_ = maximum;
        const int filled = filledWidth();
        if (filled != lastFilled_) {
            lastFilled_ = filled;
            update();
        }
    }
    std::int64_t value() const noexcept { return value_; }
    std::int64_t maximum() const noexcept { return maximum_; }

protected:
    // A resize brings its own repaint, so only the remembered width is brought up to date here.
    // Without this the next setProgress would compare against a width measured at the old size.
    void resizeEvent(QResizeEvent*) override { lastFilled_ = filledWidth(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), MelvoraTheme::progressUnplayed());
        painter.fillRect(QRect(0, 0, filledWidth(), height()), MelvoraTheme::highlight());
    }

private:
    // Without a positive maximum nothing is filled, which also avoids a division by zero and gives
    // clamp a valid range. Otherwise the share is cut down to whole pixels: 45000 of 180000 on a
    // 200 pixel track fills 50.
    int filledWidth() const {
        if (maximum_ <= 0) {
            return 0;
        }
        return static_cast<int>(static_cast<double>(std::clamp<std::int64_t>(value_, 0, maximum_)) /
                                static_cast<double>(maximum_) * width());
    }

    std::int64_t value_ = 0;
    std::int64_t maximum_ = 0;
    // No filled width is negative, so a setProgress call that comes before the first resize asks
    // for a paint even when it fills nothing.
    int lastFilled_ = -1;
};

// The item playing now, its progress and the controls.
class PlayerWidget : public QWidget {
public:
    // All labels, the track and the buttons are created before the first listen call, because the
    // item and playback streams replay their latest value and the handlers use these widgets
    // unchecked.
    PlayerWidget(const PlayerPageReady& ready, PlayerPageAudio* audio, FeedbackWidget* feedback,
                 QWidget* parent)
        : QWidget(parent), ready_(ready), audio_(audio), feedback_(feedback) {
        item_ = new SmartText({}, TextStyle{TextRole::medium, true}, 2, Qt::AlignHCenter, this);
        item_->setObjectName("Current item");
        position_ = new SmartText("0:00", TextStyle{TextRole::small}, 1, Qt::AlignLeft, this);
        position_->setObjectName("Position");
        duration_ = new SmartText("0:00", TextStyle{TextRole::small}, 1, Qt::AlignRight, this);
        duration_->setObjectName("Duration");
        track_ = new ProgressTrack(this);
        for (auto* time : {position_, duration_}) {
            // The position changes every second: on the page's own colour it repaints alone.
            time->setBackground(MelvoraTheme::dialogBackground());
            // The width is fixed for the longest form, eight characters, so the track between the
            // labels does not change its length when the time grows from 9:59 to 10:00 or past an
            // hour.
            time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            time->setFixedWidth(QFontMetrics(time->font()).horizontalAdvance("00:00:00"));
        }

        auto* progress = new QHBoxLayout;
        progress->addWidget(position_);
        progress->addWidget(track_, 1, Qt::AlignVCenter);
        progress->addWidget(duration_);

        // A click handler cannot await, so the task is handed to detach. The lambda holds the raw
        // audio pointer and relies on the audio object outliving the button.
        pause_ = new SmartIconButton([audio] { detach(audio->pause()); }, icons::pause,
                                     SmartIconSize::xs, std::nullopt, this);
        pause_->setObjectName(PlayerPage::pauseButtonName);
        pause_->setAccessibleName(PlayerPage::pauseButtonName);
        skip_ = new SmartIconButton([audio] { detach(audio->skipToNext()); }, icons::skipNext,
                                    SmartIconSize::xs, std::nullopt, this);
        skip_->setObjectName(PlayerPage::skipButtonName);
        skip_->setAccessibleName(PlayerPage::skipButtonName);
        if (feedback_) {
            // The control was built by the caller; taking it as a child makes this widget its
            // owner, so it is destroyed together with the playing view.
            feedback_->setParent(this);
        }
        for (QWidget* control : {static_cast<QWidget*>(pause_), static_cast<QWidget*>(skip_)}) {
            // Pause and skip keep their place while hidden, so the feedback control between them
            // does not jump when silence starts or ends.
            QSizePolicy keep = control->sizePolicy();
            keep.setRetainSizeWhenHidden(true);
            control->setSizePolicy(keep);
        }
        auto* controls = new QHBoxLayout;
        controls->addStretch(1);
        controls->addWidget(pause_);
        controls->addStretch(1);
        if (feedback_) {
            controls->addWidget(feedback_);
        }
        controls->addStretch(1);
        controls->addWidget(skip_);
        controls->addStretch(1);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(item_);
        layout->addLayout(progress);
        layout->addLayout(controls);

        // Sets the buttons from the audio object directly, so they are right even if neither
        // stream has a value to replay yet.
        refreshControls();
        // A new item brings a new duration, so the last position is drawn again against it. If the
        // old item stood at 3:10 and the new one lasts 2:45, showPosition rejects the stale
        // position and shows 0:00 until the next one arrives.
        items_ = audio_->currentItems().listen([this](const MediaItem& item) {
            showItem(item);
            refreshControls();
            showPosition(lastPosition_);
        });
        states_ = audio_->playbackStates().listen([this](const PlaybackState& state) {
            // Stored before refreshControls, which picks the icon from it.
            playing_ = state.playing;
            refreshControls();
        });
        positions_ = audio_->positions().listen([this](const Microseconds& position) {
            lastPosition_ = position;
            showPosition(position);
        });
    }

private:
    void showItem(const MediaItem& item) {
        // A missing artist and an empty one are treated alike: only the title is shown, without a
        // leading dash.
        const std::string artist = item.artist.value_or("");
        item_->setText(qt(artist.empty() ? item.title : artist + " - " + item.title));
    }

    void refreshControls() {
        // Silence and advert are asked from the audio object on each call and not stored, so the
        // method may be called after any change. Silence hides the buttons, while an advert leaves
        // them visible but dimmed. The permissions come from the ready state and stay fixed for
        // this widget.
        const bool silence = audio_->playingSilence();
        const bool advert = audio_->playingAdvert();
        pause_->setVisible(ready_.canPause && !silence);
        skip_->setVisible(ready_.canSkip && !silence);
        // The handler refuses both during an advert; the controls say so.
        showEnabled(pause_, !advert);
        showEnabled(skip_, !advert);
        pause_->setIcon(playing_ ? icons::pause : icons::playArrow);
        if (feedback_) {
            // Feedback needs a real song: there must be a current item, and it may be neither
            // silence nor an advert.
            feedback_->setSongAvailable(audio_->currentMediaItem().has_value() && !silence &&
                                        !advert);
        }
    }

    void showPosition(std::optional<Microseconds> position) {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        // During silence the duration is treated as unknown and the position as zero, so both
        // labels read 0:00 and the track is empty.
        const bool silence = audio_->playingSilence();
        const std::optional<Microseconds> known = silence ? std::nullopt : audio_->duration();
        Microseconds shown{0};
        // A position is used only if it is not negative and does not pass a known duration;
        // otherwise zero is shown. With an unknown duration there is no upper limit.
        if (!silence && position && *position >= Microseconds(0) &&
            (!known || *position <= *known)) {
            shown = *position;
        }
        const Microseconds duration = known.value_or(Microseconds(0));
        position_->setText(formatPlayerTime(shown));
        duration_->setText(formatPlayerTime(duration));
        // The maximum is never below the shown position. At 0:42 with an unknown duration the
        // labels read 0:42 and 0:00 and the track gets 42000 of 42000, so it is full. With both at
        // zero the maximum is 0 and the track stays empty.
        track_->setProgress(duration_cast<milliseconds>(shown).count(),
                            std::max(duration_cast<milliseconds>(duration).count(),
                                     duration_cast<milliseconds>(shown).count()));
    }

    PlayerPageReady ready_;
    // Not owned: it comes from the cubit's dependencies, and the page deletes its frame before it
    // releases the cubit.
    PlayerPageAudio* audio_;
    SmartText* item_;
    SmartText* position_;
    SmartText* duration_;
    ProgressTrack* track_;
    SmartIconButton* pause_;
    SmartIconButton* skip_;
    FeedbackWidget* feedback_;
    bool playing_ = false;
    // Empty until the first position arrives; kept so that an item change can redraw the progress
    // row without waiting for the next position.
    std::optional<Microseconds> lastPosition_;
    Subscription items_;
    Subscription states_;
    Subscription positions_;
};

// The feedback control over the page's holders; none without a feedback holder.
FeedbackWidget* feedbackControl(const std::shared_ptr<PlayerPageCubit>& cubit,
                                const std::shared_ptr<FeedbackWidgetCubit>& feedbackCubit,
                                const PlayerPageActions& actions, QWidget* dialogHost) {
    if (!feedbackCubit) {
        return nullptr;
    }
    // The actions hold the page's cubit weakly, so the feedback control does not prolong its life.
    std::weak_ptr<PlayerPageCubit> weak = cubit;
    FeedbackWidgetActions feedbackActions;
    // A song has to be returned here, so a cubit that is gone is reported by an exception, while
    // feedbackAccepted below quietly does nothing in that case.
    feedbackActions.currentSong = [weak]() -> SongPtr {
        auto page = weak.lock();
        if (!page) {
            throw std::runtime_error("There is no current song");
        }
        return page->currentSong();
    };
    feedbackActions.feedbackAccepted = [weak] {
        // Feedback may be accepted after the page has closed its cubit, so a closed one is left
        // alone too.
        if (auto page = weak.lock(); page && !page->isClosed()) {
            page->addFeedbackWarning();
        }
    };
    feedbackActions.closeTop = actions.closeTop;
    return new FeedbackWidget(feedbackCubit, std::move(feedbackActions), dialogHost);
}

// Returns a view without a parent, which the caller must place. The equal stretches share the
// spare height between title, cover, details and controls. A null feedback control is allowed, and
// so is a null download holder, which MixInfoColumn checks for.
QWidget* playingView(const PlayerPageReady& ready, PlayerPageCubit& cubit,
                     const PlayerPageActions& actions, FeedbackWidget* feedback) {
    auto* view = new QWidget;
    view->setObjectName("Playing view");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mixInfoTitle(*ready.mix, actions, view));
    layout->addStretch(1);
    layout->addWidget(new MixPhoto(*ready.mix, actions, view), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    auto* details = new MixInfoColumn(ready.mix, cubit.dependencies().downloads.get(), view);
    layout->addWidget(details, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(new PlayerWidget(ready, cubit.dependencies().audio.get(), feedback, view));
    return view;
}

}  // namespace

// Fractions of a second are cut off, so 59.9 s reads 0:59. For 7384 s the hours are 2, the minutes
// 123 % 60 = 3 and the seconds 4, giving 2:03:04. Minutes are padded only when hours stand before
// them.
QString formatPlayerTime(Microseconds time) {
    const auto total =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(time).count());
    const auto hours = total / 3600;
    const auto minutes = (total / 60) % 60;
    const auto seconds = total % 60;
    if (hours == 0) {
        return QString("%1:%2").arg(minutes).arg(seconds, 2, 10, QChar('0'));
    }
    return QString("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QChar('0'))
        .arg(seconds, 2, 10, QChar('0'));
}

std::string warningText(WarningEnum warning) {
    const AppLocalizations& texts = AppLocalizations::of();
    // The switch has no default, so a compiler can warn when a new warning gets no text. A value
    // outside the enumeration falls through to the empty text.
    switch (warning) {
        case WarningEnum::noInternet:
            return texts.noInternet();
        case WarningEnum::audioVolume:
            return texts.lowVolume();
        case WarningEnum::audioMuted:
            return texts.audioMuted();
        case WarningEnum::feadbackProvided:
            return texts.feedbackThanks();
        case WarningEnum::noSoundDevice:
            return texts.noSoundDevice();
    }
    return {};
}

QCoro::Task<QPixmap> PlayerPageActions::loadCoverFromNetwork(QString url) {
    // One manager, made at the first call and never deleted, serves every cover, so it is not torn
    // down among the static objects at exit. A QNetworkAccessManager may be used only from the
    // thread it belongs to, so the calls must share that thread.
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(url)));
    co_await reply;
    // Scheduled before the checks so that the throwing paths release the reply too. It stays valid
    // below because deletion waits for the event loop; adding another co_await before readAll
    // would break that.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        throw std::runtime_error("Cover not loaded: " + reply->errorString().toStdString());
    }
    QPixmap picture;
    // A successful answer can still carry something that is not an image, so this is a failure of
    // its own.
    if (!picture.loadFromData(reply->readAll())) {
        throw std::runtime_error("Cover is not a picture");
    }
    co_return picture;
}

std::shared_ptr<FeedbackWidgetCubit> PlayerPageActions::registeredFeedbackCubit() {
    auto& locator = ServiceLocator::instance();
    if (!locator.isRegistered<FeedbackWidgetCubit>()) {
        return nullptr;
    }
    return locator.get<FeedbackWidgetCubit>();
}

// The feedback holder is created by calling the moved-in actions_, so actions_ must stay declared
// before feedbackCubit_ in the class. An empty function gives a null holder, and the control is
// then left out.
PlayerPage::PlayerPage(std::shared_ptr<PlayerPageCubit> cubit, PlayerPageActions actions,
                       QWidget* parent)
    : QWidget(parent),
      cubit_(std::move(cubit)),
      actions_(std::move(actions)),
      feedbackCubit_(actions_.feedbackCubit ? actions_.feedbackCubit() : nullptr) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    // The header's handler copies what it needs and captures the cubit weakly instead of the page.
    auto openDrawer = actions_.openDrawer;
    std::weak_ptr<PlayerPageCubit> weak = cubit_;
    header_ = new MelvoraHeaderRow(
        qt(AppLocalizations::of().listeningTo()), false,
        [openDrawer, weak] {
            auto cubit = weak.lock();
            if (!cubit) {
                return;
            }
            // Player data and the online state are read at the moment of the click, not when the
            // page is built. Missing player data is replaced by a default PlayerData.
            const auto data = cubit->dependencies().playerData();
            openDrawer(MenuDrawerArgs{data.value_or(PlayerData{}), !cubit->isOnline()});
        },
        column);
    layout->addWidget(header_);
    alertArea_ = new QWidget(column);
    alertLayout_ = new QVBoxLayout(alertArea_);
    alertLayout_->setContentsMargins(0, 8, 0, 0);
    alertArea_->hide();
    layout->addWidget(alertArea_);
    auto* contentArea = new QWidget(column);
    contentLayout_ = new QVBoxLayout(contentArea);
    contentLayout_->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(contentArea, 1);

    frame_ = new Responsive(column, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);

    // The current state and warnings are drawn first, so the page is filled without relying on the
    // streams to replay. Both calls use the layouts and the header, so they must follow the
    // construction above.
    showState(cubit_->state());
    showWarnings(cubit_->currentWarnings());
    stateSubscription_ = cubit_->listen([this](const PlayerPageState& state) { showState(state); });
    warningSubscription_ = cubit_->warnings().listen(
        [this](const std::vector<WarningEnum>& warnings) { showWarnings(warnings); });
}

// The subscriptions go first, so that closing the cubit cannot call back into a page that is being
// destroyed. The page closes the holders it was given, so they cannot serve another page
// afterwards; the isClosed checks allow for one closed elsewhere.
PlayerPage::~PlayerPage() {
    stateSubscription_.cancel();
    warningSubscription_.cancel();
    // Views go before the holder they read.
    delete frame_;
    frame_ = nullptr;
    if (cubit_ && !cubit_->isClosed()) {
        cubit_->close();
    }
    if (feedbackCubit_ && !feedbackCubit_->isClosed()) {
        feedbackCubit_->close();
    }
}

// Reads the alerts from the layout in the order of the warnings. Alerts that showWarnings has
// replaced have already left the layout, even if their deletion is still pending.
std::vector<AlertWidget*> PlayerPage::alerts() const {
    std::vector<AlertWidget*> result;
    for (int i = 0; i < alertLayout_->count(); ++i) {
        if (auto* alert = qobject_cast<AlertWidget*>(alertLayout_->itemAt(i)->widget())) {
            result.push_back(alert);
        }
    }
    return result;
}

void PlayerPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the page appears again, so the flag lets initialize start
    // once. A cubit handed over in a later state is not initialized again.
    if (!initializeStarted_ && std::holds_alternative<PlayerPageLoading>(cubit_->state())) {
        initializeStarted_ = true;
        detach(cubit_->initialize());
    }
}

void PlayerPage::setContent(QWidget* content) {
    replacePageContent(*contentLayout_, content_, content);
}

void PlayerPage::showState(const PlayerPageState& state) {
    // Each state alternative has its own handler; a new alternative without one does not compile.
    std::visit(
        Overloaded{
            [this](const PlayerPageLoading&) {
                setContent(centredPageLoadingView());
            },
            [this](const PlayerPageReady& ready) {
                // Each ready state builds a new view and a new feedback control, while the
                // feedback holder stays the same for the page's whole life.
                setContent(playingView(ready, *cubit_, actions_,
                                       feedbackControl(cubit_, feedbackCubit_, actions_, this)));
            },
            [this](const PlayerPageError& error) { setContent(new ErrorView(error.error)); },
        },
        state);
}

void PlayerPage::showWarnings(const std::vector<WarningEnum>& warnings) {
    // takeAt hands over the layout item, which does not own its widget, so the two are released
    // separately. The call may come from a click on one of these alerts, by way of removeWarning,
    // so the widget is deleted later and not inside its own handler. Hiding it keeps it off the
    // screen until then.
    while (QLayoutItem* item = alertLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    std::weak_ptr<PlayerPageCubit> weak = cubit_;
    for (WarningEnum warning : warnings) {
        auto* alert = new AlertWidget(qt(warningText(warning)), [weak, warning] {
            if (auto cubit = weak.lock(); cubit && !cubit->isClosed()) {
                cubit->removeWarning(warning);
            }
        });
        alertLayout_->addWidget(alert);
    }
    // Without warnings the area is hidden, so its top margin takes no space either.
    alertArea_->setVisible(!warnings.empty());
    header_->setShowAlerts(!warnings.empty());
    rescaleWithin(alertArea_);
}

}  // namespace melvora
