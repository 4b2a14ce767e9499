#include "ui/qt/loglist.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QScrollBar>

#include <algorithm>

LogListModel::LogListModel(QListView* view, const QFont& font)
    : QAbstractListModel(view), view_(view), metrics_(font) {
    timer_.setSingleShot(true);
    timer_.setInterval(CATCH_UP_MS);
    connect(&timer_, &QTimer::timeout, this, &LogListModel::catchUp);
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_)
        return QVariant();
    if (role == Qt::DisplayRole)
        return lines_[static_cast<std::size_t>(index.row())];
    // With uniform item sizes the view asks one row for all: answer the widest
    // line so far, so the horizontal scroll bar reaches every line's end.
    if (role == Qt::SizeHintRole)
        return QSize(widest_ + 8, metrics_.height() + 2);
    return QVariant();
}

QString LogListModel::selectedText() const {
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList text;
    for (const QModelIndex& row : rows)
        text << lines_[static_cast<std::size_t>(row.row())];
    return text.join('\n');
}

int LogListModel::append(const QString& line) {
    lines_.push_back(line);
    widest_ = std::max(widest_, metrics_.horizontalAdvance(line));
    if (!timer_.isActive())
        timer_.start();
    return static_cast<int>(lines_.size()) - 1;
}

void LogListModel::clear() {
    timer_.stop();
    beginResetModel();
    lines_.clear();
    shown_ = 0;
    widest_ = 0;
    reportedWidest_ = 0;
    scrollTarget_ = -1;
    endResetModel();
}

void LogListModel::scrollTo(int index) {
    scrollTarget_ = index;
    if (!timer_.isActive())
        timer_.start();
}

void LogListModel::catchUp() {
    // Like a terminal: new lines are followed only while the list is scrolled
    // to its end; a user who scrolled up keeps the place.
    QScrollBar* bar = view_->verticalScrollBar();
    bool atEnd = shown_ == 0 || bar->value() >= bar->maximum();
    int total = lineCount();
    if (total > shown_) {
        beginInsertRows(QModelIndex(), shown_, total - 1);
        shown_ = total;
        endInsertRows();
    }
    if (widest_ != reportedWidest_ && shown_ > 0) {
        reportedWidest_ = widest_;
        emit dataChanged(index(0), index(0), {Qt::SizeHintRole});
    }
    if (scrollTarget_ >= 0 && scrollTarget_ < shown_ && atEnd)
        view_->scrollTo(index(scrollTarget_), QAbstractItemView::PositionAtBottom);
    scrollTarget_ = -1;
}
