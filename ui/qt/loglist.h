// The message list's model: the lines are in it the moment they arrive, and
// the view is told about them in batches, since inserting and painting one row
// per message slows down to a crawl as the list grows.
#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QTimer>

#include <vector>

class QListView;

class LogListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // How long the view may lag behind the newest line.
    static constexpr int CATCH_UP_MS = 40;

    LogListModel(QListView* view, const QFont& font);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Answers the new line's index.
    int append(const QString& line);
    void clear();
    int lineCount() const { return static_cast<int>(lines_.size()); }
    // The selected lines, top to bottom, one per line.
    QString selectedText() const;
    // Scrolls the view to `index` once it shows that line, if the view is
    // scrolled to its end then.
    void scrollTo(int index);
    // Shows every line that has arrived (the timer does this by itself).
    void catchUp();

  private:
    QListView* view_;
    QFontMetrics metrics_;
    std::vector<QString> lines_;
    int shown_ = 0;
    int widest_ = 0;
    int reportedWidest_ = 0;
    int scrollTarget_ = -1;
    QTimer timer_;
};
