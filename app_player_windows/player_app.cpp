#include "app_player_windows/player_app.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "melvora_core/failures/error_model.hpp"

namespace melvora {

PlayerApp::PlayerApp() {
    setWindowTitle("Melvora");
    resize(1024, 700);
    auto* page = new QWidget(this);
    page->setObjectName("splash");
    page->setStyleSheet("#splash { background: #1d1b2e; } QLabel { color: white; }");
    auto* layout = new QVBoxLayout(page);
    title_ = new QLabel("Melvora", page);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPointSize(32);
    font.setBold(true);
    title_->setFont(font);
    detail_ = new QLabel(page);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    layout->addStretch();
    layout->addWidget(title_);
    layout->addWidget(detail_);
    layout->addStretch();
    setCentralWidget(page);
}

void PlayerApp::showError(const ErrorModel& model) {
    title_->setText(QString::fromStdString(model.title()));
    detail_->setText(QString::fromStdString(model.description()));
}

}  // namespace melvora
