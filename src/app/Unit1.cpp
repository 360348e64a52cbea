#include "Unit1.h"

#include <browser/BrowseCommands.h>
#include <browser/TFileListBox.h>
#include <browser/TImage.h>
#include <layers/Merge.h>
#include <layers/Split.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>
#include <platform/ui/TLabel.h>
#include <platform/ui/TPanel.h>

#include <QFont>
#include <QGuiApplication>
#include <QScreen>

TForm1* Form1 = nullptr;

namespace {

const char* const kChineseFont = "新細明體";

QFont fontOf(const char* family, int pixelSize)
{
    QFont font{QString::fromUtf8(family)};
    font.setPixelSize(pixelSize);
    return font;
}

/// The families the layout asks for, mapped once to fonts found on this machine.
void substituteFonts()
{
    QFont::insertSubstitutions(QString::fromUtf8(kChineseFont),
                               {"AR PL UMing TW", "AR PL UMing HK", "Droid Sans Fallback"});
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Nimbus Sans", "DejaVu Sans"});
    QFont::insertSubstitutions("Times New Roman",
                               {"Liberation Serif", "Nimbus Roman", "DejaVu Serif"});
}

template <class Control>
Control* place(Control* control, int left, int top, int width, int height)
{
    control->setGeometry(left, top, width, height);
    return control;
}

TButton* button(QWidget* parent, int left, int top, const char* caption)
{
    auto* b = place(new TButton(parent), left, top, 75, 25);
    b->setText(QString::fromUtf8(caption));
    return b;
}

}  // namespace

TForm1::TForm1(QWidget* owner) : TForm(owner)
{
    Form1 = this;
    substituteFonts();

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFont(fontOf("MS Sans Serif", 11));
    setFixedSize(462, 394);

    Panel1 = place(new TPanel(this), 0, 0, 272, 394);

    Label1 = place(new TLabel(Panel1), 8, 16, 60, 15);
    Label1->setText(QString::fromUtf8("圖檔目錄"));
    Label1->setFont(fontOf(kChineseFont, 15));

    Edit1 = place(new TEdit(Panel1), 72, 11, 153, 25);
    Edit1->setText("e:\\korvanta\\bmp");
    Edit1->setFont(fontOf("Times New Roman", 15));

    Button1 = button(Panel1, 80, 56, "載入圖檔");
    Button1->setFont(fontOf(kChineseFont, 15));

    FileListBox1 = place(new TFileListBox(Panel1), 8, 128, 225, 225);

    Button4 = button(Panel1, 80, 96, "分解圖檔");
    Button4->setFont(fontOf(kChineseFont, 15));
    Button5 = button(Panel1, 88, 360, "合併預覽");
    Button6 = button(Panel1, 184, 360, "Button6");

    // Aligned to the right edge; Panel1 fills what is left.
    Panel2 = place(new TPanel(this), 272, 0, 190, 394);

    Image1 = place(new TImage(Panel2), 8, 8, 170, 170);
    Image1->SetStretch(true);
    Image2 = place(new TImage(Panel2), 8, 216, 170, 170);
    Image2->SetStretch(true);

    Button2 = button(Panel2, 5, 184, "上一張");
    Button2->setFont(fontOf(kChineseFont, 15));
    Button3 = button(Panel2, 109, 184, "下一張");
    Button3->setFont(fontOf(kChineseFont, 15));

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, FileListBox1);
    setTabOrder(FileListBox1, Button4);
    setTabOrder(Button4, Button5);
    setTabOrder(Button5, Button6);
    setTabOrder(Button6, Button2);
    setTabOrder(Button2, Button3);

    const auto wire = [this](void (TForm1::*handler)()) {
        return [this, handler] { ui::guarded([this, handler] { (this->*handler)(); }); };
    };
    Button1->OnClick = wire(&TForm1::Button1Click);
    Button2->OnClick = wire(&TForm1::Button2Click);
    Button3->OnClick = wire(&TForm1::Button3Click);
    FileListBox1->OnClick = wire(&TForm1::FileListBox1Click);
    Button4->OnClick = wire(&TForm1::Button4Click);
    Button5->OnClick = wire(&TForm1::Button5Click);
    Button6->OnClick = wire(&TForm1::Button6Click);
    OnActivate = wire(&TForm1::FormActivate);
    OnClose = [this](TCloseAction& action) { FormClose(action); };

    ScaleForDensity(ui::screenDensity());
    // The stored position is in screen pixels; where Qt scales by itself, undo it for the position.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    move(QPoint(qRound(182 / ratio), qRound(90 / ratio)));
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::Button1Click()
{
    browser::loadFolder(FileListBox1->list(), *Image1, Edit1->text().toStdString());
}

void TForm1::Button2Click()
{
    browser::previous(FileListBox1->list(), *Image1);
}

void TForm1::Button3Click()
{
    browser::next(FileListBox1->list(), *Image1);
}

void TForm1::FileListBox1Click()
{
    browser::pick(FileListBox1->list(), *Image1);
}

void TForm1::Button4Click()
{
    FileList& list = FileListBox1->list();
    // With nothing selected the empty path fails first, at load, with "Cannot open file ".
    const std::string entry = list.itemIndex() >= 0 ? list.item(list.itemIndex()) : std::string();
    layers::split(list.fileName(), entry, Edit1->text().toStdString());
}

void TForm1::Button5Click()
{
    const FileList& list = FileListBox1->list();
    const TBitmap bitmap = layers::merge(list.item(list.itemIndex()));
    Image2->Picture().Assign(bitmap);
}

void TForm1::Button6Click()
{
    close();
}

void TForm1::FormActivate() {}

void TForm1::FormClose(TCloseAction& Action)
{
    Action = TCloseAction::caFree;
}

void TForm1::FormDestroy()
{
    Form1 = nullptr;
}
