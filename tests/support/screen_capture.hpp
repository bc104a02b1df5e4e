#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QWidget>

namespace melvora::testing {

// Lets layouts that grew or shrank settle: each level of nesting takes one pass.
inline void settleLayouts() {
    for (int pass = 0; pass < 6; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Renders a widget as a window of the given size and writes it to build/screens/<name>.png
// for a person to look at. Returns the file path, or an empty text when it could not be
// written.
inline QString saveScreen(QWidget& widget, const QString& name, QSize size) {
    widget.resize(size);
    widget.show();
    settleLayouts();
    const QString dir = QCoreApplication::applicationDirPath() + "/../screens";
    QDir().mkpath(dir);
    const QString path = QDir(dir).absoluteFilePath(name + ".png");
    return widget.grab().save(path) ? path : QString();
}

}  // namespace melvora::testing
