#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "design_system/views/scalable.hpp"
#include "features/common/frame/menu_drawer.hpp"
#include "features/player/presentation/cubits/library_page_cubit.hpp"
#include "platform/stream.hpp"

class QVBoxLayout;

namespace melvora {

class MelvoraHeaderRow;
class MixCover;
class Responsive;
class SmartText;

// What the page does beyond showing its holder's state; the defaults are the program's own.
struct LibraryPageActions {
    std::function<void(MenuDrawerArgs)> openDrawer = openMenuDrawer;
    // Loads a cover picture; throws when it cannot.
    std::function<QCoro::Task<QPixmap>(QString url)> loadCover;

    LibraryPageActions();
};

// One mix of the list: its cover, its title and "Play"; a tap anywhere on it chooses the mix.
class MixElementWidget : public QAbstractButton, public Scalable {
    Q_OBJECT
public:
    MixElementWidget(const SimpleMix& mix, const LibraryPageActions& actions,
                     QWidget* parent = nullptr);

    std::int64_t mixId() const noexcept { return mixId_; }
    // The picture shown as cover (null while loading and after a failed load).
    const QPixmap& cover() const noexcept;
    bool coverFailed() const noexcept;
    void rescale(int windowHeight) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t mixId_;
    MixCover* cover_;
};

// The mixes in list order, one element each, in a column that scrolls; a tap on an element
// calls `select` with its mix's id once the tap has been handled.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    LibraryView(const std::vector<SimpleMix>& mixes, const LibraryPageActions& actions,
                std::function<void(std::int64_t)> select, QWidget* parent = nullptr);

    const std::vector<MixElementWidget*>& elements() const noexcept { return elements_; }

private:
    std::vector<MixElementWidget*> elements_;
};

// The screen of the zone's mixes: the header with the drawer control, then by state the
// loading view (which starts prepareMixes), the list of mixes or the error view.
class LibraryPage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPage(std::shared_ptr<LibraryPageCubit> cubit, LibraryPageActions actions = {},
                         QWidget* parent = nullptr);
    ~LibraryPage() override;

    const std::shared_ptr<LibraryPageCubit>& cubit() const noexcept { return cubit_; }
    MelvoraHeaderRow* header() const noexcept { return header_; }
    std::vector<MixElementWidget*> elements() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState(const LibraryPageState& state);
    void setContent(QWidget* content);

    std::shared_ptr<LibraryPageCubit> cubit_;
    LibraryPageActions actions_;
    Responsive* frame_ = nullptr;
    MelvoraHeaderRow* header_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* content_ = nullptr;
    bool prepareStarted_ = false;
    Subscription stateSubscription_;
};

}  // namespace melvora
