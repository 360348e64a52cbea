/*
 * Shows a FileList in a QListView through a QStringListModel and keeps both in step in either
 * direction. FileList callbacks push items and selection into the view while m_updating is set. As
 * a result, the view's own selectionChanged signals from those updates are not taken for the
 * user's. A user's selection goes back into the FileList, then raises OnClick. Keyboard search and
 * selectionCommand keep at most one entry selected, and selection only ever moves to another
 * entry.
 */
#include "TFileListBox.h"

#include <QApplication>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStringListModel>
#include <QStyledItemDelegate>

namespace {

/// One row: 13 pixels, text from 2 pixels in at the top, cut at the right edge.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width asks for nothing, so a long name never makes the list scroll sideways.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Width 1 asks for no width at all; the height is the fixed row height.
        return {1, TFileListBox::kItemHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        painter->save();
        // Clipping to the row cuts long names at its right edge, with no elision.
        painter->setClipRect(option.rect);
        // The selected row keeps the highlight when the list has no focus.
        const bool selected = option.state & QStyle::State_Selected;
        // The Active group's highlight is used even when the list lacks focus, so the selected row
        // keeps its colour.
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(QPalette::Active, QPalette::Highlight));
        painter->setPen(option.palette.color(QPalette::Active,
                                             selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        // The text starts 2 pixels in from the left and sits at the top of the 13-pixel row.
        painter->drawText(option.rect.adjusted(2, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            // This copies the base option's rect, state, palette and font into the focus option.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = option.palette.color(selected ? QPalette::Highlight : QPalette::Base);
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
        painter->restore();
    }
};

}  // namespace

TFileListBox::TFileListBox(QWidget* parent)
    : QListView(parent), m_model(new QStringListModel(this))
{
    setModel(m_model);
    setItemDelegate(new RowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);

    // selectionChanged also fires for the model and selection changes made in showItems and
    // showSelection. m_updating filters those out.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_updating)
            userSelected();
    });
    m_list.onItemsChanged = [this] { showItems(); };
    m_list.onSelectionChanged = [this] {
        if (!m_updating)
            showSelection();
    };
    // Qt keeps override cursors on a stack, so each busy=true needs a matching busy=false to pop
    // it.
    m_list.onBusy = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
}

void TFileListBox::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    // The entries are read once the control exists on screen, not when it is made.
    if (!m_read) {
        m_read = true;
        ui::guarded([this] { m_list.read(); });
    }
}

void TFileListBox::showItems()
{
    QStringList names;
    names.reserve(m_list.count());
    for (const std::string& name : m_list.items())
        names.append(QString::fromStdString(name));
    {
        // setStringList resets the model and empties the selection. The signal this raises is
        // ignored, and showSelection then restores the selection from the list.
        QScopedValueRollback updating(m_updating, true);
        m_model->setStringList(names);
    }
    showSelection();
}

void TFileListBox::showSelection()
{
    QScopedValueRollback updating(m_updating, true);
    const int index = m_list.itemIndex();
    // A negative index means no entry is selected in the list.
    if (index < 0) {
        selectionModel()->clear();
        return;
    }
    const QModelIndex row = m_model->index(index);
    selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    scrollTo(row);
}

void TFileListBox::userSelected()
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    {
        QScopedValueRollback updating(m_updating, true);
        // m_updating stops the list's onSelectionChanged from echoing this choice back into the
        // view. An empty selection becomes -1.
        m_list.setItemIndex(rows.isEmpty() ? -1 : rows.first().row());
    }
    ui::guarded([this] {
        if (OnClick)
            OnClick();
    });
}

void TFileListBox::keyboardSearch(const QString& search)
{
    if (search.isEmpty())
        return;
    // Keys typed within the keyboard input interval accumulate: "a" then "b" quickly searches
    // "ab", while a pause starts a new search.
    if (!m_searchTime.isValid() || m_searchTime.elapsed() > QApplication::keyboardInputInterval())
        m_search.clear();
    m_searchTime.start();
    m_search += search;
    // The scan runs from the top and stops at the first case-insensitive prefix match. With no
    // match, the current entry stays and the typed text is kept.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        if (index.data(Qt::DisplayRole).toString().startsWith(m_search, Qt::CaseInsensitive)) {
            // This selects through the selection model with m_updating false, so userSelected runs
            // and OnClick is raised as for a click.
            setCurrentIndex(index);
            scrollTo(index);
            return;
        }
    }
}

QItemSelectionModel::SelectionFlags TFileListBox::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const
{
    // One entry stays selected: Ctrl+click or Ctrl+Space never empties the list's selection.
    QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    // Deselect and Toggle become ClearAndSelect, so clicking the selected entry keeps it selected.
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        flags = QItemSelectionModel::ClearAndSelect;
    return flags;
}
