#pragma once

#include <platform/ui/TForm.h>

#include <memory>
#include <string>

class TPanel;
class TLabel;
class TEdit;
class TButton;
class TFileListBox;
class TImage;
namespace ui {
class BusyCursor;
}

/// The main window: a folder field with its load button and file list on the left, the two
/// previews with previous and next on the right, split, merge preview and close below the list.
/// Around that: tooltips (the field's names the host folder behind its text), names and
/// descriptions for assistive technology, the wait cursor while a command runs (input given
/// meanwhile is dropped), the window moved by dragging a free spot of a panel, folders and
/// photographs dropped to load, and a double-click on a preview opening its picture at full size.
class TForm1 : public TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* owner);
    ~TForm1() override;

    // Owned by their parents.
    TPanel* Panel1;
    TLabel* Label1;
    TEdit* Edit1;
    TButton* Button1;
    TFileListBox* FileListBox1;
    TButton* Button4;
    TButton* Button5;
    TButton* Button6;
    TPanel* Panel2;
    TImage* Image1;
    TImage* Image2;
    TButton* Button2;
    TButton* Button3;

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void FileListBox1Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void FormActivate();
    void FormClose(TCloseAction& Action);
    void FormDestroy();

protected:
    // A folder or a .jpg dropped anywhere on the window is loaded; anything else is refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Run;
    struct ControlRow;
    /// The window's controls as the layout gives them, in creation order.
    static const ControlRow kLayout[];
    /// Makes one control of the layout and puts it in its member.
    QWidget* create(const ControlRow& row);
    /// A click's event: the handler run with its errors going to the error display.
    ui::TNotifyEvent clickRunning(void (TForm1::*handler)(), Run run);
    /// The field's tooltip: the host folder its text stands for, then what the field is for.
    void updateFolderToolTip();
    /// What each preview shows, for assistive technology: its name and size, or empty.
    void describePreviews();
    /// After every command, failed ones too: the previews and the current folder may have changed.
    void afterCommand();
    /// The picture the preview holds, in a viewer window of its own; nothing for an empty one.
    void openViewer(const TImage& preview, const QString& name);
    std::string selectedEntry() const;
    void staysBusyUntilDecoded(std::shared_ptr<ui::BusyCursor> busy);
    bool acceptDrag(QDropEvent& event);
    void loadDropped(const std::string& folder, const std::string& photograph);

    // The entry the upper preview shows and the one the lower preview was rebuilt from.
    std::string m_upperEntry;
    std::string m_lowerEntry;
};

/// The one main window while it exists: set from the start of its construction.
extern TForm1* Form1;
