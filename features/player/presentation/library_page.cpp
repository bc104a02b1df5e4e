/*
 * Builds the library screen from Qt widgets and swaps its content whenever the cubit's state
 * changes. The first show event starts the listing; the ready state then yields a LibraryView with
 * one MixElementWidget per mix. A tap travels from the element through a queued call to the
 * cubit's selectMix(). Callbacks that may outlast the page hold the cubit weakly, and the page
 * closes the cubit when it is destroyed.
 */
#include "features/player/presentation/library_page.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "design_system/elements/smart_icon_button.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/translations/qt_text.hpp"
#include "design_system/views/error_view.hpp"
#include "design_system/views/responsive.hpp"
#include "design_system/views/scroll_column.hpp"
#include "features/common/frame/frame_widgets.hpp"
#include "features/l10n/app_localizations.hpp"
#include "features/player/presentation/player_page.hpp"
#include "features/player/presentation/widgets/mix_cover_picture.hpp"
#include "platform/detach.hpp"
#include "platform/overloaded.hpp"

namespace melvora {

// The mix's cover at a quarter of the window height; nothing when it cannot be loaded.
class MixCover : public MixCoverPicture {
public:
    MixCover(const std::string& url, const LibraryPageActions& actions, QWidget* parent)
        : MixCoverPicture(0.25, parent) {
        // Sized before the cover is requested, so the picture has its target height from the
        // start.
        rescale(scaleHeight(this));
        showCover(url, actions.loadCover);
    }
    bool failed() const noexcept { return failed_; }

protected:
    void loadFailed() override { failed_ = true; }

private:
    // Tells a failed load from one still running, since the picture is null in both cases.
    bool failed_ = false;
};

// Set here and not as a default in the header, which does not include the player page's
// declarations.
LibraryPageActions::LibraryPageActions() : loadCover(PlayerPageActions::loadCoverFromNetwork) {}

MixElementWidget::MixElementWidget(const SimpleMix& mix, const LibraryPageActions& actions,
                                   QWidget* parent)
    : QAbstractButton(parent), mixId_(mix.id) {
    setObjectName("Mix element");
    setAccessibleName(qt(mix.title));
    setCursor(Qt::PointingHandCursor);
    cover_ = new MixCover(mix.cover, actions, this);
    auto* title =
        new SmartText(qt(mix.title), TextStyle{TextRole::medium, true}, 1, Qt::AlignHCenter, this);
    title->setObjectName("Mix title");

    auto* play = new QWidget(this);
    auto* playLayout = new QHBoxLayout(play);
    playLayout->setContentsMargins(0, 0, 0, 0);
    // This stretch and the one at the end share the spare width equally, which keeps the glyph and
    // the text together in the middle.
    playLayout->addStretch(1);
    playLayout->addWidget(
        new IconGlyph(icons::playArrow, SmartIconSize::xxs, MelvoraTheme::highlight(), play));
    auto* playText = new SmartText(qt(AppLocalizations::of().play()), TextStyle{TextRole::small}, 1,
                                   Qt::AlignLeft, play);
    playText->setObjectName("Play text");
    // A fixed width stops the label from taking the space the two stretches need for centring.
    playText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    playLayout->addWidget(playText);
    playLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(cover_, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(play);
}

const QPixmap& MixElementWidget::cover() const noexcept {
    return cover_->picture();
}

bool MixElementWidget::coverFailed() const noexcept {
    return cover_->failed();
}

// The window height is not used here; the layout is only told to ask for this widget's size again.
void MixElementWidget::rescale(int) {
    updateGeometry();
}

// QAbstractButton leaves paintEvent pure virtual, so a body is required even though nothing is
// drawn.
void MixElementWidget::paintEvent(QPaintEvent*) {
    // The cover, title and play line paint themselves.
}

LibraryView::LibraryView(const std::vector<SimpleMix>& mixes, const LibraryPageActions& actions,
                         std::function<void(std::int64_t)> select, QWidget* parent)
    : QWidget(parent) {
    setObjectName("Library view");
    auto* list = new QWidget;
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    for (const SimpleMix& mix : mixes) {
        auto* element = new MixElementWidget(mix, actions, list);
        // Copied out because the handler runs long after the loop and the caller's list may be
        // gone.
        const std::int64_t id = mix.id;
        // After the tap has been handled: choosing may replace this page at once.
        connect(element, &QAbstractButton::clicked, QCoreApplication::instance(), [select, id] {
            // The application object is the context, so the queued call does not depend on the
            // element still existing. select and id are captured by value for the same reason.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [select, id] { select(id); }, Qt::QueuedConnection);
        });
        listLayout->addWidget(element);
        elements_.push_back(element);
    }
    // Takes the height left over, so a short list stays at the top.
    listLayout->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeScrollColumn(list, this));
}

LibraryPage::LibraryPage(std::shared_ptr<LibraryPageCubit> cubit, LibraryPageActions actions,
                         QWidget* parent)
    : QWidget(parent), cubit_(std::move(cubit)), actions_(std::move(actions)) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto openDrawer = actions_.openDrawer;
    // The header's callback holds the cubit weakly and does nothing once it is gone.
    std::weak_ptr<LibraryPageCubit> weak = cubit_;
    // The library reports no connection state: its drawer says "Online".
    header_ = new MelvoraHeaderRow(
        qt(AppLocalizations::of().mixes()), false,
        [openDrawer, weak] {
            if (auto cubit = weak.lock()) {
                const auto data = cubit->dependencies().playerData();
                // When nobody is signed in, the drawer opens with default-constructed data.
                openDrawer(MenuDrawerArgs{data.value_or(PlayerData{}), false});
            }
        },
        column);
    layout->addWidget(header_);
    auto* contentArea = new QWidget(column);
    contentLayout_ = new QVBoxLayout(contentArea);
    contentLayout_->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(contentArea, 1);

    frame_ = new Responsive(column, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame_);

    // Comes after contentLayout_ has been created, because showState() places its view there. The
    // present state is shown directly; the subscription serves the changes that follow.
    showState(cubit_->state());
    stateSubscription_ =
        cubit_->listen([this](const LibraryPageState& state) { showState(state); });
}

LibraryPage::~LibraryPage() {
    // The order matters. Cancelling first keeps a late state from reaching showState() during
    // teardown. The frame is deleted by hand while cubit_ and actions_ still exist; left to
    // QWidget's destructor, it would go after these members. Closing the cubit last makes its
    // running operations publish nothing more.
    stateSubscription_.cancel();
    delete frame_;
    frame_ = nullptr;
    if (cubit_ && !cubit_->isClosed()) {
        cubit_->close();
    }
}

std::vector<MixElementWidget*> LibraryPage::elements() const {
    // The cast gives null while the loading or error view is shown, and the result is then an
    // empty list.
    auto* view = qobject_cast<LibraryView*>(content_);
    return view ? view->elements() : std::vector<MixElementWidget*>{};
}

void LibraryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown many times, so the flag lets the listing start once. A cubit handed
    // over with its mixes or an error already present is not asked again.
    if (!prepareStarted_ && std::holds_alternative<LibraryPageLoading>(cubit_->state())) {
        prepareStarted_ = true;
        detach(cubit_->prepareMixes());
    }
}

void LibraryPage::setContent(QWidget* content) {
    replacePageContent(*contentLayout_, content_, content);
}

void LibraryPage::showState(const LibraryPageState& state) {
    std::visit(
        Overloaded{
            [this](const LibraryPageLoading&) {
                setContent(centredPageLoadingView());
            },
            [this](const LibraryPageReady& ready) {
                // The list's callback does not keep the cubit alive. A queued tap may arrive after
                // the page has gone, so the cubit must still exist and be open before a selection
                // starts.
                std::weak_ptr<LibraryPageCubit> weak = cubit_;
                setContent(new LibraryView(ready.mixes, actions_, [weak](std::int64_t id) {
                    if (auto cubit = weak.lock(); cubit && !cubit->isClosed()) {
                        detach(cubit->selectMix(id));
                    }
                }));
            },
            [this](const LibraryPageError& error) { setContent(new ErrorView(error.error)); },
        },
        state);
}

}  // namespace melvora
