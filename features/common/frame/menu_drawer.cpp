/*
 * Builds the side menu: brand, shop and connection data on top, the entries below them, the logo
 * and version at the foot. openMenuDrawer() pushes the menu's route with its data, and the
 * constructor lays everything out once from that data. Clicks go two ways: a tile takes its own
 * and runs the action it was given, while a press that no child takes reaches the drawer and runs
 * the close action.
 */
#include "features/common/frame/menu_drawer.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cstdlib>

#include "design_system/elements/logo_name_horizontal.hpp"
#include "design_system/elements/smart_icon_button.hpp"
#include "design_system/elements/smart_text.hpp"
#include "design_system/elements/wrapper.hpp"
#include "design_system/theme/melvora_icons.hpp"
#include "design_system/theme/melvora_theme.hpp"
#include "design_system/translations/qt_text.hpp"
#include "features/l10n/app_localizations.hpp"
#include "melvora_core/environment/melvora_environment.hpp"
#include "platform/router/router.hpp"
#include "platform/service_locator.hpp"

namespace melvora {

namespace {

// One entry: an icon and a one-line label; a click anywhere on it runs the action.
class MenuTile : public QWidget {
public:
    MenuTile(char16_t icon, const QString& label, std::function<void()> action, QWidget* parent)
        : QWidget(parent), action_(std::move(action)) {
        setCursor(Qt::PointingHandCursor);
        auto* glyph = new IconGlyph(icon, SmartIconSize::xxs, MelvoraTheme::primary(), this);
        auto* text = new SmartText(label, TextStyle{TextRole::small}, 1, Qt::AlignLeft, this);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->addWidget(glyph);
        layout->addSpacing(16);
        layout->addWidget(text, 1);
        // Icon and label let mouse events through, so press and release reach the tile itself
        // wherever the pointer is on it.
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // Accepting the press makes Qt send the release to this tile as well, and keeps the press from
    // travelling up to the drawer, which would close.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A release outside the tile does nothing, so a press can still be taken back by dragging
        // away.
        if (rect().contains(event->position().toPoint()) && action_) {
            action_();
        }
    }

private:
    std::function<void()> action_;
};

}  // namespace

void MenuDrawerActions::quitAtOnce() {
    // Ends the process on the spot: no destructors or atexit handlers run, so whatever must be
    // kept has to be written before this call.
    std::_Exit(0);
}

// For a player id of 42 the address is the configured base followed by
// /location-feedback?player_id=42.
QUrl MenuDrawer::locationFeedbackUrl(const std::string& playerId) {
    return QUrl(qt(std::string(MelvoraEnvironment::locationFeedbackUrl) +
                   "/location-feedback?player_id=" + playerId));
}

MenuDrawer::MenuDrawer(MenuDrawerArgs args, MenuDrawerActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    const AppLocalizations& texts = AppLocalizations::of();
    const PlayerData& data = args.playerData;
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const TextStyle bold{TextRole::medium, true};
    const TextStyle light{TextRole::small, false, true};

    auto* brand = new SmartText(qt(data.brandName), bold, 1, Qt::AlignLeft, column);
    brand->setObjectName("Brand name");
    auto* account = new SmartText(qt(texts.accountId() + " " + data.accountId), light, 1,
                                  Qt::AlignLeft, column);
    account->setObjectName("Account id");
    auto* shop = new SmartText(qt(data.shopName), bold, 1, Qt::AlignLeft, column);
    shop->setObjectName("Shop name");
    auto* status = new ConnectionStatusWidget(args.offline, column);
    auto* zone =
        new SmartText(qt(texts.zoneId() + " " + data.playerId), light, 1, Qt::AlignLeft, column);
    zone->setObjectName("Zone id");

    layout->addWidget(brand);
    layout->addWidget(account);
    layout->addStretch(1);
    layout->addWidget(shop);
    layout->addWidget(status);
    layout->addWidget(zone);
    layout->addStretch(1);

    // Local copies for the entries' actions to capture by value, since a click comes after this
    // constructor's locals are gone.
    const auto navigate = actions_.navigate;
    const auto openUrl = actions_.openUrl;
    const QUrl help(qt(texts.helpUrl()));
    const QUrl feedback = locationFeedbackUrl(data.playerId);
    struct Entry {
        const char* name;
        char16_t icon;
        std::string label;
        std::function<void()> action;
    };
    const Entry entries[] = {
        {zoneEntry, icons::locationOn, texts.zone(), [navigate] { navigate(Routes::player); }},
        {mixesEntry, icons::libraryMusic, texts.mixes(), [navigate] { navigate(Routes::library); }},
        {supportEntry, icons::helpOutline, texts.support(), [openUrl, help] { openUrl(help); }},
        {feedbackEntry, icons::feedback, texts.giveFeedback(),
         [openUrl, feedback] { openUrl(feedback); }},
        {quitEntry, icons::exitToApp, texts.quit(), actions_.quit},
    };
    for (const auto& entry : entries) {
        auto* tile = new MenuTile(entry.icon, qt(entry.label), entry.action, column);
        tile->setObjectName(entry.name);
        layout->addWidget(tile);
    }
    // The three stretches share the spare height 1:1:3: of 500 spare pixels, 100 go above the shop
    // name, 100 above the entries and 300 below them.
    layout->addStretch(3);
    layout->addWidget(new HiddenAppInfo(new LogoNameHorizontal(column), column));
    auto* version = new SmartText(qt(std::string(MelvoraEnvironment::appVersion)), light, 1,
                                  Qt::AlignHCenter, column);
    version->setObjectName("Version");
    layout->addWidget(version);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(
        Wrapper::symmetricalWidget(column, WrapperPadding::m, WrapperPadding::m, this));
}

void MenuDrawer::mousePressEvent(QMouseEvent* event) {
    // Entries take their own clicks; anything that reaches the drawer closes it.
    event->accept();
    if (actions_.close) {
        actions_.close();
    }
}

void MenuDrawer::paintEvent(QPaintEvent*) {
    // Without this fill the page beneath would show through, since a plain QWidget subclass paints
    // no background itself.
    QPainter(this).fillRect(rect(), MelvoraTheme::scaffoldBackground());
}

void MenuDrawer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Passes the drawer's own height as the scale, after the base class has handled the event, so
    // the contents follow each change of size.
    rescaleTree(this, height());
}

void openMenuDrawer(MenuDrawerArgs args) {
    // Needs the router to be registered in the locator already.
    ServiceLocator::instance().get<Router>()->push(MenuDrawer::routePath, std::move(args));
}

}  // namespace melvora
