/*
 * Puts the application under a dark palette and saves grabs of windows as PNG files, as
 * environment variables say. They are read at each call, so the palette and the "-dark" in a
 * file's name agree as long as the environment stays the same.
 */
#include "tests/qt/pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace {

bool darkPictures() {
    const char* palette = std::getenv("QUILL_SCREENSHOT_PALETTE");
    return palette != nullptr && std::strcmp(palette, "dark") == 0;
}

} // namespace

QPalette darkPalette() {
    QPalette dark;
    const QColor window(0x2b, 0x2b, 0x2b), base(0x1e, 0x1e, 0x1e), text(0xe8, 0xe8, 0xe8);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    dark.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x48));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    // The calls above set their colour for all colour groups, so greying the disabled text has to
    // come after them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return dark;
}

void usePicturePalette() {
    if (darkPictures())
        QApplication::setPalette(darkPalette());
}

void keepPicture(QWidget* window, const char* name) {
    QPixmap picture = window->grab();
    // The grab is checked even when no directory is set and nothing is saved.
    EXPECT_FALSE(picture.isNull()) << name;
    // With the directory "out" and the name "main", a dark run writes out/main-dark.png and a
    // light one out/main.png.
    if (const char* dir = std::getenv("QUILL_SCREENSHOT_DIR"))
        picture.save(QString("%1/%2%3.png").arg(dir, name, darkPictures() ? "-dark" : ""));
}
