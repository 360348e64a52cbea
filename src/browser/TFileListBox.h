#pragma once

#include "FileList.h"

#include <platform/ui/ErrorSink.h>

#include <QListView>

/// The file list control: draws a FileList (rows 13 pixels high, text 2 pixels from the left,
/// no icons, no horizontal scroll bar) and raises OnClick only for the user's own selection
/// changes (mouse, arrows, Home, End, Page Up/Down, typing a letter). Reads the entries of the
/// current directory when the control is first shown.
class TFileListBox : public QListView {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget* parent);

    FileList& list() { return m_list; }
    const FileList& list() const { return m_list; }

    ui::TNotifyEvent OnClick;

private:
    FileList m_list;
};
