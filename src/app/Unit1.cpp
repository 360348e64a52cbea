#include "Unit1.h"

#include "HostFolder.h"

#include <browser/BrowseCommands.h>
#include <browser/PictureViewer.h>
#include <browser/TFileListBox.h>
#include <browser/TImage.h>
#include <layers/LayerSet.h>
#include <layers/Merge.h>
#include <layers/Split.h>
#include <platform/fs/FileSystem.h>
#include <platform/ui/BusyCursor.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>
#include <platform/ui/TLabel.h>
#include <platform/ui/TPanel.h>
#include <platform/ui/WindowDrag.h>

#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

#include <filesystem>
#include <memory>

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

/// What a drag from a file manager carries, if it is something the window loads: one folder,
/// or one .jpg photograph.
struct Droppable {
    enum class Kind { Nothing, Folder, Photograph } kind = Kind::Nothing;
    std::filesystem::path path;
};

Droppable droppable(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile())
        return {};
    const QFileInfo info(data->urls()[0].toLocalFile());
    const std::filesystem::path path(info.absoluteFilePath().toStdString());
    if (info.isDir())
        return {Droppable::Kind::Folder, path};
    if (info.isFile() && info.suffix().compare("jpg", Qt::CaseInsensitive) == 0)
        return {Droppable::Kind::Photograph, path};
    return {};
}

/// The entry's name without its extension: photo.jpg => photo
QString baseNameOf(const std::string& entry)
{
    std::string name = layers::baseName(entry);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return QString::fromStdString(name);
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
    // A command holds the window until it ends; the wait cursor says so, also when it fails.
    // A command that succeeded shows the selected entry in its preview (none for split).
    const auto command = [this](void (TForm1::*handler)(), std::string* shownEntry) {
        return [this, handler, shownEntry] {
            ui::guarded([this, handler, shownEntry] {
                auto busy = std::make_shared<ui::BusyCursor>();
                (this->*handler)();
                if (shownEntry)
                    *shownEntry = selectedEntry();
                staysBusyUntilDecoded(busy);
            });
            afterCommand();
        };
    };
    Button1->OnClick = command(&TForm1::Button1Click, &m_upperEntry);
    Button2->OnClick = command(&TForm1::Button2Click, &m_upperEntry);
    Button3->OnClick = command(&TForm1::Button3Click, &m_upperEntry);
    FileListBox1->OnClick = command(&TForm1::FileListBox1Click, &m_upperEntry);
    Button4->OnClick = command(&TForm1::Button4Click, nullptr);
    Button5->OnClick = command(&TForm1::Button5Click, &m_lowerEntry);
    Button6->OnClick = wire(&TForm1::Button6Click);
    OnActivate = wire(&TForm1::FormActivate);
    OnClose = [this](TCloseAction& action) { FormClose(action); };

    setToolTips();
    setAccessibleNames();
    describePreviews();
    connect(Edit1, &QLineEdit::textChanged, this, [this] { updateFolderToolTip(); });
    ui::moveWindowByDragging(Panel1);
    ui::moveWindowByDragging(Panel2);
    Image1->OnDblClick = [this] {
        openViewer(*Image1, QString::fromStdString(m_upperEntry));
    };
    Image2->OnDblClick = [this] {
        openViewer(*Image2, tr("Merge preview of %1").arg(baseNameOf(m_lowerEntry)));
    };
    setAcceptDrops(true);
    // The field takes dropped text itself; a dropped file goes to the window.
    Edit1->installEventFilter(this);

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

void TForm1::setToolTips()
{
    const QString moveHint = tr("Drag here to move the window");
    Panel1->setToolTip(moveHint);
    Panel2->setToolTip(moveHint);
    Label1->setToolTip(tr("The folder whose photographs are listed below"));
    updateFolderToolTip();
    Button1->setToolTip(tr("Load the .jpg photographs of this folder"));
    FileListBox1->setToolTip(tr("The photographs of the folder; pick one to show it"));
    Button4->setToolTip(tr("Split the selected photograph into ten layer files in the folder's "
                           "bmp subfolder"));
    Button5->setToolTip(tr("Rebuild the picture from its ten layer files in e:\\korvanta\\bmp\\bmp"));
    Button6->setToolTip(tr("Close"));
    Image1->setToolTip(tr("The selected photograph; double-click to see it at full size"));
    Image2->setToolTip(tr("The picture rebuilt from its layers; double-click to see it at full size"));
    Button2->setToolTip(tr("Show the previous photograph"));
    Button3->setToolTip(tr("Show the next photograph"));
}

void TForm1::setAccessibleNames()
{
    // Captioned controls are named by their captions; these have none that says what they are.
    Label1->setBuddy(Edit1);
    Button6->setAccessibleName(tr("Close"));
    FileListBox1->setAccessibleName(tr("Photographs in the folder"));
    // A list view's accessible interface does not fall back to the tooltip as other controls do.
    FileListBox1->setAccessibleDescription(FileListBox1->toolTip());
    Image1->setAccessibleName(tr("Photograph preview"));
    Image2->setAccessibleName(tr("Merge preview"));
}

void TForm1::updateFolderToolTip()
{
    ui::guarded([this] {
        const QString purpose = tr("The folder to load, as a Windows path such as e:\\korvanta\\bmp; "
                                   "a folder dropped on the window is written here and loaded");
        const QString text = Edit1->text().trimmed();
        if (text.isEmpty()) {
            Edit1->setToolTip(purpose);
            return;
        }
        const app::HostFolder host = app::hostFolder(text.toStdString());
        const QString where = host.exists ? tr("%1 is %2").arg(text, host.path)
                                          : tr("%1 would be %2, which does not exist").arg(text, host.path);
        Edit1->setToolTip(where + '\n' + purpose);
    });
}

void TForm1::describePreviews()
{
    const auto describe = [this](TImage* preview, const QString& name) {
        const TGraphic* graphic = preview->Picture().Graphic();
        if (!graphic)
            return tr("empty");
        const QString size = tr("%1 × %2 pixels").arg(graphic->Width()).arg(graphic->Height());
        return name.isEmpty() ? size : tr("%1, %2").arg(name, size);
    };
    Image1->setAccessibleDescription(describe(Image1, QString::fromStdString(m_upperEntry)));
    Image2->setAccessibleDescription(
        describe(Image2, m_lowerEntry.empty() ? QString()
                                              : tr("%1 rebuilt from its layers").arg(baseNameOf(m_lowerEntry))));
}

void TForm1::afterCommand()
{
    describePreviews();
    // A relative folder in the field is taken against the current folder, which a load moves.
    updateFolderToolTip();
}

void TForm1::staysBusyUntilDecoded(std::shared_ptr<ui::BusyCursor> busy)
{
    // The photograph just loaded is decoded by the upper preview's next paint, once the command
    // has returned; the wait cursor lasts until then. A window that is not on screen paints
    // later, and keeps the cursor, which shows only over it, until it does.
    if (!Image1->DecodePending() || !Image1->isVisible())
        return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(Image1, &TImage::painted, this, [connection, busy]() mutable {
        busy.reset();
        QObject::disconnect(*connection);
    });
}

std::string TForm1::selectedEntry() const
{
    const FileList& list = FileListBox1->list();
    return list.itemIndex() >= 0 ? list.item(list.itemIndex()) : std::string();
}

void TForm1::openViewer(const TImage& preview, const QString& name)
{
    const QImage image = preview.FullSizeImage();
    if (image.isNull())
        return;
    auto* viewer = new PictureViewer(image, name, this);
    viewer->show();
    viewer->activateWindow();
}

bool TForm1::acceptDrag(QDropEvent& event)
{
    if (droppable(event.mimeData()).kind == Droppable::Kind::Nothing) {
        // The pointer shows "no" over the window.
        event.ignore();
        return false;
    }
    // A copy, so that a file manager never takes a move as done and removes the original.
    if (event.possibleActions() & Qt::CopyAction)
        event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    acceptDrag(*event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    acceptDrag(*event);
}

void TForm1::dropEvent(QDropEvent* event)
{
    if (!acceptDrag(*event))
        return;
    const Droppable dropped = droppable(event->mimeData());
    const bool folder = dropped.kind == Droppable::Kind::Folder;
    const std::string folderForm = fs::windowsForm(folder ? dropped.path : dropped.path.parent_path());
    const std::string photographForm = folder ? std::string() : fs::windowsForm(dropped.path);
    // The file manager waits for the drop to be answered; the load runs once it has been.
    QMetaObject::invokeMethod(
        this, [this, folderForm, photographForm] { loadDropped(folderForm, photographForm); },
        Qt::QueuedConnection);
}

void TForm1::loadDropped(const std::string& folder, const std::string& photograph)
{
    Edit1->setText(QString::fromStdString(folder));
    if (photograph.empty()) {
        Button1->click();
        return;
    }
    ui::guarded([&] {
        auto busy = std::make_shared<ui::BusyCursor>();
        Button1Click();
        m_upperEntry = selectedEntry();
        // The list takes a file's path as its folder with that file selected.
        FileListBox1->list().setFileName(photograph);
        FileListBox1Click();
        m_upperEntry = selectedEntry();
        staysBusyUntilDecoded(busy);
    });
    afterCommand();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Edit1)
        return TForm::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ToolTip:
        // The folder may have been made or removed since the text last changed.
        updateFolderToolTip();
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto& drop = static_cast<QDropEvent&>(*event);
        if (!drop.mimeData()->hasUrls())
            return false;
        if (event->type() == QEvent::Drop)
            dropEvent(&drop);
        else
            acceptDrag(drop);
        return true;
    }
    default:
        return false;
    }
}
