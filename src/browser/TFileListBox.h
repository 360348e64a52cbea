#pragma once

#include <browser/FileList.h>
#include <platform/ui/ErrorSink.h>

#include <QElapsedTimer>
#include <QListView>

class QStringListModel;

/// The file list control: draws a FileList (rows 13 pixels high, text 2 pixels from the left,
/// no icons, no horizontal scroll bar) and raises OnClick only for the user's own selection
/// changes (mouse, arrows, Home, End, Page Up/Down, typing a letter). Reads the entries of the
/// current directory when the control is first shown. The control owns the list's callbacks.
class TFileListBox : public QListView {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 13;

    explicit TFileListBox(QWidget* parent);

    FileList& list() { return m_list; }
    const FileList& list() const { return m_list; }

    ui::TNotifyEvent OnClick;

protected:
    void showEvent(QShowEvent* event) override;
    /// Typing selects the first entry that starts with what was typed in quick succession.
    void keyboardSearch(const QString& search) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    void showItems();
    void showSelection();
    void userSelected();

    FileList m_list;
    QStringListModel* m_model;
    bool m_updating = false;  // the view follows the list: its signals are not the user's
    bool m_read = false;
    QString m_search;
    QElapsedTimer m_searchTime;
};
