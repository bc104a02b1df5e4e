/*
 * Mirrors the router's page stack in a QStackedWidget whose first entry is a splash. Each update
 * goes through showPages, which compares it with shown_, the previous stack, to decide which
 * widgets enter and leave.
 */
#include "app_player_windows/player_app.hpp"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "melvora_core/failures/error_model.hpp"

namespace melvora {

PlayerApp::PlayerApp() {
    setWindowTitle("Melvora");
    resize(1024, 700);
    setStyleSheet(
        "QMainWindow, QStackedWidget > QWidget { background: #1d1b2e; }"
        " QLabel { color: white; }");
    stack_ = new QStackedWidget(this);
    splash_ = new QWidget(stack_);
    auto* layout = new QVBoxLayout(splash_);
    title_ = new QLabel("Melvora", splash_);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPointSize(32);
    font.setBold(true);
    title_->setFont(font);
    detail_ = new QLabel(splash_);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    layout->addStretch();
    layout->addWidget(title_);
    layout->addWidget(detail_);
    layout->addStretch();
    stack_->addWidget(splash_);
    setCentralWidget(stack_);
}

PlayerApp::~PlayerApp() {
    // Stop listening first, so that no update replaces shown_ during the loop.
    pages_.cancel();
    for (const auto& entry : shown_) {
        if (auto* widget = qobject_cast<QWidget*>(entry.page.get())) {
            stack_->removeWidget(widget);
            // removeWidget leaves the page a child of stack_; without this, Qt would delete an
            // object that a page pointer still owns.
            widget->setParent(nullptr);
        }
    }
}

void PlayerApp::attach(std::shared_ptr<Router> router) {
    router_ = std::move(router);
    pages_ =
        router_->pages().listen([this](const std::vector<RouterPage>& stack) { showPages(stack); });
}

void PlayerApp::showPages(const std::vector<RouterPage>& stack) {
    // Take the new pages in before letting the old ones go.
    for (const auto& entry : stack) {
        if (auto* widget = qobject_cast<QWidget*>(entry.page.get());
            widget && stack_->indexOf(widget) < 0) {
            stack_->addWidget(widget);
        }
    }
    // After an empty stack the loop below removes the old pages, which leaves the splash to show.
    if (!stack.empty()) {
        if (auto* top = qobject_cast<QWidget*>(stack.back().page.get())) {
            stack_->setCurrentWidget(top);
        }
    }
    for (const auto& old : shown_) {
        auto* widget = qobject_cast<QWidget*>(old.page.get());
        // Pages match by pointer: going from A, B to A, C adds C, shows it, then removes only B.
        const bool kept = std::any_of(stack.begin(), stack.end(),
                                      [&old](const RouterPage& p) { return p.page == old.page; });
        if (widget && !kept) {
            stack_->removeWidget(widget);
            widget->setParent(nullptr);  // the router's pointer owns it
        }
    }
    // Replaced last, because this may release the final pointer to a removed page, which must have
    // no parent by then.
    shown_ = stack;
}

void PlayerApp::showError(const ErrorModel& model) {
    title_->setText(QString::fromStdString(model.title()));
    detail_->setText(QString::fromStdString(model.description()));
    stack_->setCurrentWidget(splash_);
}

}  // namespace melvora
