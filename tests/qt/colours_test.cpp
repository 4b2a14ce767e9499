// Text stays readable under the desktop's palette, light or dark: every enabled
// label and control of the main window and the setup notebook, rendered
// offscreen, against the colour it is actually drawn on.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include <map>

#include "core/settings.h"
#include "tests/qt/pictures.h"
#include "ui/dlgids.h"
#include "ui/mainwindow.h"
#include "ui/qt/qtapp.h"
#include "ui/qt/qtcolours.h"
#include "ui/qt/qtscreen.h"
#include "ui/setup.h"

namespace {

// The colour most pixels of `area` have in `picture`: what the text stands on.
QColor backgroundOf(const QImage& picture, const QRect& area) {
    std::map<QRgb, int> counts;
    // Clipped to the picture because a widget may reach past the window's edge, and reading a
    // pixel outside the image is invalid.
    QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb most = 0;
    // Starting below zero lets the first colour win at once. On a tie the lower colour value
    // stays, as the map is sorted and only a higher count replaces it. An area wholly outside the
    // picture yields black.
    int best = -1;
    for (const auto& [rgb, count] : counts) {
        if (count > best) {
            most = rgb;
            best = count;
        }
    }
    return QColor(most);
}

// The widget's text colour, and the part of it its text is drawn over.
bool textOf(QWidget* w, QColor& colour, QRect& area) {
    // The widget's own role is the default, which labels, group boxes, check boxes and radio
    // buttons keep. The order of the casts matters: push buttons are also QAbstractButtons and
    // need their branch before the general test at the end.
    QPalette::ColorRole role = w->foregroundRole();
    area = w->rect();
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w)) {
        role = QPalette::Text;
        // The inset of three pixels keeps the frame out of the count, so that its colour cannot
        // pass for the background.
        area = w->rect().adjusted(3, 3, -3, -3);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        role = QPalette::Text;
        area = view->viewport()->geometry();
    } else if (qobject_cast<QPushButton*>(w)) {
        role = QPalette::ButtonText;
        area = w->rect().adjusted(3, 3, -3, -3);
    } else if (qobject_cast<QGroupBox*>(w) != nullptr) {
        // Only the title strip at the top; the rest of a group box is covered by its children,
        // whose colours would be counted instead.
        area = QRect(0, 0, w->width(), w->fontMetrics().height());
    } else if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) {
        return false;
    }
    // The active colours are taken whatever the focus, because a window rendered offscreen need
    // not be the active one.
    colour = w->palette().color(QPalette::Active, role);
    return true;
}

// Every enabled, shown label and control of `window` below READABLE_CONTRAST.
std::vector<std::string> unreadable(QWidget* window) {
    // Lets pending layout and palette changes take effect before the picture is taken.
    QCoreApplication::processEvents();
    // One picture of the whole window, so a transparent label is measured against what its parents
    // paint behind it.
    QImage picture = window->grab().toImage();
    std::vector<std::string> found;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        QColor text;
        QRect area;
        if (!w->isVisible() || !w->isEnabled() || !textOf(w, text, area))
            continue;
        if (qobject_cast<QComboBox*>(w->parentWidget()) != nullptr)
            continue; // the combination box's own parts
        // The area is in the widget's own coordinates and has to be moved into those of the window
        // the picture shows.
        QColor back = backgroundOf(picture, QRect(w->mapTo(window, area.topLeft()), area.size()));
        double contrast = qtContrast(text, back);
        if (contrast < READABLE_CONTRAST)
            found.push_back(std::string(w->metaObject()->className()) + " '" +
                            w->property("text").toString().toStdString() + "' " +
                            text.name().toStdString() + " on " + back.name().toStdString() + ": " +
                            std::to_string(contrast));
    }
    return found;
}

// The parameter picks the palette: true is dark, false the style's standard one.
class ColoursTest : public ::testing::TestWithParam<bool> {
  protected:
    static void SetUpTestSuite() {
        // Static because QApplication keeps a reference to argc and uses argv for as long as it
        // lives. The application is made only once per process, hence the check for an existing
        // one.
        static int argc = 1;
        static char name[] = "colours_test";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) {
            new QApplication(argc, argv);
            startQtScreen();
        }
    }
    void SetUp() override {
        // Set before a test creates its windows, so that they are built and drawn with this
        // palette from the start.
        QApplication::setPalette(GetParam() ? darkPalette()
                                            : QApplication::style()->standardPalette());
        settings.flags = 0x16;
        settings.logMask = 7;
        settings.maxDepth = 1;
        settings.windowPos = WindowPos{0, 400, 600, 100, 100, 0, 0, 0, 0};
    }
    void TearDown() override { clearSettings(settings); }
    Settings settings{};
};

TEST_P(ColoursTest, MainWindowAndEveryNotebookPageReadWell) {
    WindowId client = createMainWindow(settings, nullptr);
    ASSERT_NE(client, 0u);
    screenSetText(ID_MAINWND, ID_STATUSLINE, "URL: http://example.test/\rBytes retr.:      5");
    screenInsertItem(ID_MAINWND, ID_MSGLIST, LIT_END, "A line of the log");
    screenSetText(ID_MAINWND, ID_URLFIELD, "http://example.test/");
    // Comparing with an empty list, rather than testing a count, makes a failure print every
    // unreadable widget with its colours.
    EXPECT_EQ(unreadable(qtFrame(ID_MAINWND)), std::vector<std::string>{});

    int pages = 0;
    // runSetupDialog does not return until the dialog is closed, so the checks are queued
    // beforehand and run in the dialog's event loop. Closing it at the end lets the test go on.
    QTimer::singleShot(0, qApp, [&] {
        QWidget* dialog = qtFrame(IDD_SETUP);
        ASSERT_NE(dialog, nullptr);
        auto* tabs = qobject_cast<QTabWidget*>(qtControl(IDD_SETUP, ID_NOTEBOOK));
        ASSERT_NE(tabs, nullptr);
        for (int page = 0; page < tabs->count(); ++page, ++pages) {
            // Only the current page is visible and unreadable skips hidden widgets, so each page
            // has to be brought to the front in turn.
            tabs->setCurrentIndex(page);
            SCOPED_TRACE(tabs->tabText(page).toStdString());
            EXPECT_EQ(unreadable(dialog), std::vector<std::string>{});
        }
        dialog->close();
    });
    runSetupDialog(ID_MAINWND, settings);
    // Shows that the queued checks ran through the whole notebook; without it a dialog that never
    // ran them would pass.
    EXPECT_EQ(pages, 6);
    destroyMainWindow(client);
}

INSTANTIATE_TEST_SUITE_P(Palettes, ColoursTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// The ratio is (lighter + 0.05) / (darker + 0.05) of the relative luminances, so black on white
// gives 1.05 / 0.05 = 21. Grey 0x77 has a luminance of about 0.184, which gives 1.05 / 0.234 =
// 4.48. Pure red reaches only about 4.0 on white but 5.25 on black, so how far a shade has to move
// depends on the background.
TEST(Contrast, FollowsTheWcagFormulaAndReadableShadesReachIt) {
    EXPECT_NEAR(qtContrast(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(qtContrast(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    for (QColor background : {QColor(Qt::white), QColor(0xef, 0xef, 0xef), QColor(0x2b, 0x2b, 0x2b),
                              QColor(Qt::black)}) {
        QColor red = qtReadableOn(QColor(0xFF, 0, 0), background);
        EXPECT_GE(qtContrast(red, background), READABLE_CONTRAST)
            << background.name().toStdString();
        EXPECT_GT(red.red(), red.green()) << "still red";
    }
}

} // namespace
