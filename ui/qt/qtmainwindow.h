// The main window's frame on Qt: menu bar, client area with its six controls,
// and the events that reach the logic as messages to the client window.
#pragma once

#include <QMainWindow>
#include <QWidget>

#include "platform/window.h"

class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class LogListModel;

// The client area: controls stand where the logic places them.
class ClientArea : public QWidget {
    Q_OBJECT
  public:
    ClientArea(WindowId client, QWidget* parent);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    WindowId client_;
};

// The object name of the status strip's progress bar, a child of the status line.
inline constexpr char QT_PROGRESS_NAME[] = "itemProgress";

class QtMainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit QtMainWindow(WindowId client);
    ~QtMainWindow() override;

    LogListModel* logModel() const { return logModel_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildMenu();
    void buildControls();
    void command(std::uint32_t id);

    WindowId client_;
    ClientArea* area_ = nullptr;
    QComboBox* urlField_ = nullptr;
    QListView* messageList_ = nullptr;
    LogListModel* logModel_ = nullptr;
    QLabel* statusLine_ = nullptr;
};
