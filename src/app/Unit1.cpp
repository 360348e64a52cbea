#include "Unit1.h"

#include "BatchSplit.h"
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
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <type_traits>
#include <variant>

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

/// A font the layout gives a control; no family: the window's.
struct FontSpec {
    const char* family = nullptr;
    int pixelSize = 0;
};
const FontSpec kChinese{kChineseFont, 15};
const FontSpec kTimes{"Times New Roman", 15};

const char* const kMoveHint = QT_TRANSLATE_NOOP("TForm1", "Drag here to move the window");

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

/// The selected entry's place in the list, for the viewer's title.
PictureViewer::Place placeOf(const FileList& list)
{
    if (list.itemIndex() < 0)
        return {};
    return {list.itemIndex() + 1, list.count()};
}

}  // namespace

/// How a click runs its handler. A command holds the window until it ends and, when it
/// succeeded, records the selected entry as what the preview it changed shows (none for split).
enum class TForm1::Run { Plain, Command, CommandOnUpperPreview, CommandOnLowerPreview };

/// One control as the layout builds it: its member (whose type is its kind), its parent panel
/// (none: the window), its bounds within the parent, caption, font, what a click runs, and the
/// tooltip and accessible name it starts with.
struct TForm1::ControlRow {
    std::variant<TPanel* TForm1::*, TLabel* TForm1::*, TEdit* TForm1::*, TButton* TForm1::*,
                 TFileListBox* TForm1::*, TImage* TForm1::*>
        member;
    TPanel* TForm1::* parent;
    QRect bounds;
    const char* caption = nullptr;
    FontSpec font = {};
    void (TForm1::*handler)() = nullptr;
    Run run = Run::Plain;
    const char* toolTip = nullptr;
    const char* accessibleName = nullptr;
};

// In creation order. The field's tooltip follows its text (updateFolderToolTip). A captioned
// control's accessible name wraps its caption, "%1": in English it says what the control does and
// keeps the caption beside it, so that a voice-control user can still say what is shown; the
// Chinese translation is the caption alone. Every name differs from every other but the field's,
// which is its label's.
const TForm1::ControlRow TForm1::kLayout[] = {
    {&TForm1::Panel1, nullptr, {0, 0, 272, 394}, nullptr, {}, nullptr, Run::Plain, kMoveHint},
    {&TForm1::Label1, &TForm1::Panel1, {8, 16, 60, 15}, "圖檔目錄", kChinese, nullptr, Run::Plain,
     QT_TRANSLATE_NOOP("TForm1", "The folder whose photographs are listed below"),
     QT_TRANSLATE_NOOP("TForm1", "Photograph folder (%1)")},
    {&TForm1::Edit1, &TForm1::Panel1, {72, 11, 153, 25}, "e:\\korvanta\\bmp", kTimes},
    {&TForm1::Button1, &TForm1::Panel1, {80, 56, 75, 25}, "載入圖檔", kChinese, &TForm1::Button1Click,
     Run::CommandOnUpperPreview, QT_TRANSLATE_NOOP("TForm1", "Load the .jpg photographs of this folder"),
     QT_TRANSLATE_NOOP("TForm1", "Load photographs (%1)")},
    {&TForm1::FileListBox1, &TForm1::Panel1, {8, 128, 225, 225}, nullptr, {}, &TForm1::FileListBox1Click,
     Run::CommandOnUpperPreview, QT_TRANSLATE_NOOP("TForm1", "The photographs of the folder; pick one to show it"),
     QT_TRANSLATE_NOOP("TForm1", "Photographs in the folder")},
    {&TForm1::Button4, &TForm1::Panel1, {80, 96, 75, 25}, "分解圖檔", kChinese, &TForm1::Button4Click, Run::Command,
     QT_TRANSLATE_NOOP("TForm1", "Split the selected photograph into ten layer files in the folder's "
                                 "bmp subfolder"),
     QT_TRANSLATE_NOOP("TForm1", "Split into layers (%1)")},
    {&TForm1::Button5, &TForm1::Panel1, {88, 360, 75, 25}, "合併預覽", {}, &TForm1::Button5Click,
     Run::CommandOnLowerPreview,
     QT_TRANSLATE_NOOP("TForm1", "Rebuild the picture from its ten layer files in e:\\korvanta\\bmp\\bmp"),
     QT_TRANSLATE_NOOP("TForm1", "Merge preview (%1)")},
    {&TForm1::Button6, &TForm1::Panel1, {184, 360, 75, 25}, "Button6", {}, &TForm1::Button6Click, Run::Plain,
     QT_TRANSLATE_NOOP("TForm1", "Close"), QT_TRANSLATE_NOOP("TForm1", "Close")},
    // Aligned to the right edge; Panel1 fills what is left.
    {&TForm1::Panel2, nullptr, {272, 0, 190, 394}, nullptr, {}, nullptr, Run::Plain, kMoveHint},
    {&TForm1::Image1, &TForm1::Panel2, {8, 8, 170, 170}, nullptr, {}, nullptr, Run::Plain,
     QT_TRANSLATE_NOOP("TForm1", "The selected photograph; double-click to see it at full size"),
     QT_TRANSLATE_NOOP("TForm1", "Photograph preview")},
    {&TForm1::Image2, &TForm1::Panel2, {8, 216, 170, 170}, nullptr, {}, nullptr, Run::Plain,
     QT_TRANSLATE_NOOP("TForm1", "The picture rebuilt from its layers; double-click to see it at full size"),
     QT_TRANSLATE_NOOP("TForm1", "Rebuilt picture preview")},
    {&TForm1::Button2, &TForm1::Panel2, {5, 184, 75, 25}, "上一張", kChinese, &TForm1::Button2Click,
     Run::CommandOnUpperPreview,
     QT_TRANSLATE_NOOP("TForm1", "Step back one entry in the list and show that photograph"),
     QT_TRANSLATE_NOOP("TForm1", "Previous photograph (%1)")},
    {&TForm1::Button3, &TForm1::Panel2, {109, 184, 75, 25}, "下一張", kChinese, &TForm1::Button3Click,
     Run::CommandOnUpperPreview,
     QT_TRANSLATE_NOOP("TForm1", "Step on one entry in the list and show that photograph"),
     QT_TRANSLATE_NOOP("TForm1", "Next photograph (%1)")},
};

TForm1::TForm1(QWidget* owner) : TForm(owner)
{
    Form1 = this;
    substituteFonts();

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFont(fontOf("MS Sans Serif", 11));
    setFixedSize(462, 394);

    QWidget* previous = nullptr;
    for (const ControlRow& row : kLayout) {
        QWidget* control = create(row);
        // Tab order is creation order, over the controls that take the focus.
        if (control->focusPolicy() & Qt::TabFocus) {
            if (previous)
                setTabOrder(previous, control);
            previous = control;
        }
    }
    OnActivate = [this] { ui::guarded([this] { FormActivate(); }); };
    OnClose = [this](TCloseAction& action) { FormClose(action); };

    updateFolderToolTip();
    connect(Edit1, &QLineEdit::textChanged, this, [this] { updateFolderToolTip(); });
    Label1->setBuddy(Edit1);
    // Named by its label, as assistive technology names a labelled field.
    Edit1->setAccessibleName(Label1->accessibleName());
    // A description that adds to the name: what the button's caption reads.
    Button6->setAccessibleDescription(
        tr("Ends the program; the button's caption reads %1").arg(Button6->text()));
    // A list view's accessible interface does not fall back to the tooltip as other controls do.
    FileListBox1->setAccessibleDescription(FileListBox1->toolTip());
    describePreviews();
    app::addSplitMenu(*this);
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

QWidget* TForm1::create(const ControlRow& row)
{
    QWidget* parent = row.parent ? static_cast<QWidget*>(this->*row.parent) : this;
    QWidget* control = std::visit(
        [&](auto member) -> QWidget* {
            using Control = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
            auto* typed = new Control(parent);
            this->*member = typed;
            if constexpr (requires { typed->setText(QString()); }) {
                if (row.caption)
                    typed->setText(QString::fromUtf8(row.caption));
            }
            if constexpr (std::is_same_v<Control, TImage>)
                typed->SetStretch(true);
            if constexpr (requires { typed->OnClick; }) {
                if (row.handler)
                    typed->OnClick = clickRunning(row.handler, row.run);
            }
            return typed;
        },
        row.member);
    control->setGeometry(row.bounds);
    if (row.font.family)
        control->setFont(fontOf(row.font.family, row.font.pixelSize));
    if (row.toolTip)
        control->setToolTip(tr(row.toolTip));
    if (row.accessibleName) {
        // Button6's name has no place for its caption, which says nothing of what it does.
        const QString name = tr(row.accessibleName);
        control->setAccessibleName(name.contains("%1") ? name.arg(QString::fromUtf8(row.caption)) : name);
    }
    return control;
}

ui::TNotifyEvent TForm1::clickRunning(void (TForm1::*handler)(), Run run)
{
    if (run == Run::Plain)
        return [this, handler] { ui::guarded([this, handler] { (this->*handler)(); }); };
    std::string* shownEntry = run == Run::CommandOnUpperPreview   ? &m_upperEntry
                              : run == Run::CommandOnLowerPreview ? &m_lowerEntry
                                                                  : nullptr;
    // The wait cursor says the window is held, also when the command fails.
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
    const auto describe = [](TImage* preview, const QString& name) {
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
    const bool upper = &preview == Image1;
    auto* viewer =
        new PictureViewer(image, name, this, upper ? placeOf(FileListBox1->list()) : PictureViewer::Place{});
    if (upper) {
        // A step is 上一張 or 下一張 itself, so that the list and the previews follow; the viewer
        // then shows what the upper preview shows, which a failed step leaves as it was.
        QPointer<PictureViewer> shown(viewer);
        viewer->OnStep = [this, shown](int step) {
            (step < 0 ? Button2 : Button3)->click();
            // A photograph is decoded by the preview's paint, which would come only after this.
            if (Image1->DecodePending())
                Image1->repaint();
            const QImage now = Image1->FullSizeImage();
            if (shown && !now.isNull())
                shown->showPicture(now, QString::fromStdString(m_upperEntry), placeOf(FileListBox1->list()));
        };
    }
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
