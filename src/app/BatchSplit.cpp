/*
 * Gives the window's file list a context menu and splits every listed photograph under a modal
 * progress dialog. "Split all" creates a BatchSplitDialog, which copies the list's names, its
 * folder and the folder edit's text, then hands one job per name to layers::Batch. A timer polls
 * the batch's progress every 100 ms. Once the batch reports finished, the dialog hides, shows a
 * report box, and deletes itself when that box is destroyed.
 */
#include "BatchSplit.h"

#include "ErrorDisplay.h"
#include "Unit1.h"

#include <browser/FileList.h>
#include <browser/TFileListBox.h>
#include <layers/Split.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace app {

namespace {

/// The list's entry as the split button's path gives it: the list's folder and the name.
std::string photoPath(const std::string& folder, const std::string& entry)
{
    // An empty folder counts as ending in a separator, so "" and "a.jpg" give "a.jpg", while
    // "e:\photos" and "a.jpg" give "e:\photos\a.jpg".
    const char end = folder.empty() ? '\\' : folder.back();
    return folder + (end == '\\' || end == '/' ? "" : "\\") + entry;
}

QString timeText(std::chrono::seconds left)
{
    // Hours appear only from 3600 seconds on, and minutes and seconds are padded to two digits:
    // 3725 s gives "1:02:05", and 65 s gives "1:05".
    const long long s = left.count();
    return s >= 3600 ? QString("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'))
                     : QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

void showMenu(TForm1& form, const QPoint& global)
{
    // The menu is a child of the list and deletes itself on close, so each one lasts only until it
    // is dismissed.
    auto* menu = new QMenu(form.FileListBox1);
    menu->setObjectName("fileListMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const int count = form.FileListBox1->list().count();
    // Passing the form as the context object disconnects both actions if the form is destroyed
    // first.
    menu->addAction(BatchSplitDialog::tr("Split this photograph"), &form, [&form] {
        // Runs the split button's own handler, so the menu and the button split the same way.
        if (form.Button4->OnClick)
            form.Button4->OnClick();
    });
    QAction* all = menu->addAction(BatchSplitDialog::tr("Split all %1 photographs").arg(count), &form, [&form] {
        auto* dialog = new BatchSplitDialog(form);
        dialog->show();
    });
    // With an empty list, "Split all 0 photographs" is shown but disabled.
    all->setEnabled(count > 0);
    menu->popup(global);
}

/// Opens the menu for a right click and for the keys that ask for a context menu.
class MenuOpener : public QObject {
public:
    // Parented to the list box, so the filter is deleted together with it.
    explicit MenuOpener(TForm1& form) : QObject(form.FileListBox1), m_form(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ContextMenu) {
            showMenu(m_form, static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Shift+F10 counts only with Shift alone; Ctrl+Shift+F10 passes through.
            if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
                // At the selected row, or the list's corner when none is.
                TFileListBox* list = m_form.FileListBox1;
                const QRect row = list->visualRect(list->currentIndex());
                // With no current index, visualRect is invalid and the menu opens at the
                // viewport's top-left corner.
                const QPoint at = row.isValid() ? row.bottomLeft() : QPoint(0, 0);
                showMenu(m_form, list->viewport()->mapToGlobal(at));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TForm1& m_form;
};

}  // namespace

void addSplitMenu(TForm1& form)
{
    auto* opener = new MenuOpener(form);
    form.FileListBox1->installEventFilter(opener);
    // Installed on both the list and its viewport, so events delivered to either one are caught.
    form.FileListBox1->viewport()->installEventFilter(opener);
}

// The names are copied here, so later changes to the list do not alter the batch or the report.
BatchSplitDialog::BatchSplitDialog(TForm1& form)
    : QDialog(&form), m_form(form), m_names(form.FileListBox1->list().items())
{
    setObjectName("batchSplitProgress");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Splitting photographs"));
    // The window paints on under it and takes no input meanwhile.
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    m_count = new QLabel(this);
    m_current = new QLabel(this);
    m_timeLeft = new QLabel(this);
    m_count->setObjectName("count");
    m_current->setObjectName("current");
    m_timeLeft->setObjectName("timeLeft");
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, int(m_names.size()));
    m_cancel = new QPushButton(tr("Cancel"), this);
    for (QWidget* w : {static_cast<QWidget*>(m_count), static_cast<QWidget*>(m_current),
                       static_cast<QWidget*>(m_timeLeft), static_cast<QWidget*>(m_bar)})
        layout->addWidget(w);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    m_current->setMinimumWidth(320);
    connect(m_cancel, &QPushButton::clicked, this, &BatchSplitDialog::reject);

    const std::string folder = form.FileListBox1->list().directory();
    const std::string folderText = form.Edit1->text().toStdString();
    // The job captures copies rather than members, so it never reaches into the dialog or the form
    // while it runs.
    m_batch = std::make_unique<layers::Batch>(
        m_names,
        [names = m_names, folder, folderText](std::size_t index, int threads) {
            layers::split(photoPath(folder, names[index]), names[index], folderText, threads);
        },
        layers::defaultBatchShape());
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &BatchSplitDialog::update);
    m_timer->start(100);
    // Fills the labels at once instead of leaving them empty until the first tick.
    showProgress(m_batch->progress());
}

BatchSplitDialog::~BatchSplitDialog() = default;

// QDialog::reject is not called, so the dialog stays open; finish() closes it once update() sees
// the batch finished.
void BatchSplitDialog::reject()
{
    // The dialog stays until the photographs being split have finished.
    m_batch->cancel();
    m_cancel->setEnabled(false);
    m_cancel->setText(tr("Cancelling…"));
}

void BatchSplitDialog::update()
{
    const layers::Batch::Progress p = m_batch->progress();
    // finish() stops the timer first, so it runs only once.
    if (p.finished)
        finish();
    else
        showProgress(p);
}

void BatchSplitDialog::showProgress(const layers::Batch::Progress& p)
{
    m_count->setText(tr("%1 of %2 photographs split").arg(p.done).arg(p.total));
    m_current->setText(QString::fromStdString(p.current));
    m_timeLeft->setText(p.timeLeft ? tr("Time left: %1").arg(timeText(*p.timeLeft)) : tr("Time left: working it out"));
    m_bar->setValue(int(p.done));
}

void BatchSplitDialog::finish()
{
    m_timer->stop();
    const layers::Batch::Progress p = m_batch->progress();
    std::vector<std::pair<std::string, std::string>> failures;
    for (const layers::Batch::Failure& failure : m_batch->failures())
        failures.emplace_back(m_names[failure.index], errorBoxText(describe(failure.error).message));
    hide();

    auto* box = new QDialog(&m_form);
    box->setObjectName("batchSplitReport");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(box);
    const QString text = reportText(p.succeeded, p.total, p.cancelled, failures);
    // reportText always puts a '\n' after the count line, so firstBreak is never -1.
    const qsizetype firstBreak = text.indexOf('\n');
    auto* summary = new QLabel(text.left(firstBreak), box);
    summary->setObjectName("summary");
    layout->addWidget(summary);
    // The failure list is added only when something failed.
    if (!failures.empty()) {
        // A long list scrolls.
        auto* list = new QPlainTextEdit(text.mid(firstBreak + 1), box);
        list->setObjectName("failures");
        list->setReadOnly(true);
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setMinimumSize(420, 120);
        layout->addWidget(list);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, box);
    connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    layout->addWidget(buttons);
    // The box is a child of the form, not of this dialog, so hiding the dialog leaves the box
    // shown. Deleting the dialog later also destroys the batch.
    connect(box, &QObject::destroyed, this, &QObject::deleteLater);
    box->show();
}

QString BatchSplitDialog::reportText(std::size_t split, std::size_t total, bool cancelled,
                                     const std::vector<std::pair<std::string, std::string>>& failures)
{
    // An example result: "Cancelled: 3 of 5 photographs were split.\nThese could not be
    // split:\na.jpg: <error>\n".
    QString text = (cancelled ? tr("Cancelled: %1 of %2 photographs were split.") : tr("%1 of %2 photographs were split."))
                       .arg(split)
                       .arg(total);
    text += '\n';
    if (!failures.empty())
        text += tr("These could not be split:") + '\n';
    for (const auto& [name, error] : failures)
        text += QString::fromStdString(name) + ": " + QString::fromStdString(error) + '\n';
    return text;
}

}  // namespace app
