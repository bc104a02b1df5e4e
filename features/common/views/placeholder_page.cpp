/*
 * Builds a page that shows its name in large bold type above a wrapped detail line; Qt's parent
 * ownership frees the labels and the layout with the page.
 */
#include "features/common/views/placeholder_page.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace melvora {

PlaceholderPage::PlaceholderPage(std::string name, std::string detail)
    : name_(std::move(name)), detail_(std::move(detail)) {
    setObjectName(QString::fromStdString(name_));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QString::fromStdString(name_), this);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setPointSize(28);
    font.setBold(true);
    title->setFont(font);
    auto* text = new QLabel(QString::fromStdString(detail_), this);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // This stretch and the one after the labels share the spare height, which keeps the text
    // centred vertically.
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addStretch();
}

}  // namespace melvora
