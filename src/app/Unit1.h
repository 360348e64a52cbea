#pragma once

#include <platform/ui/TForm.h>

class TPanel;
class TLabel;
class TEdit;
class TButton;
class TFileListBox;
class TImage;

/// The main window: a folder field with its load button and file list on the left, the two
/// previews with previous and next on the right, split, merge preview and close below the list.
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
};

/// The one main window while it exists: set from the start of its construction.
extern TForm1* Form1;
