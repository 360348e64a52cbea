/*
 * Gives TEdit an accessibility interface of its own. The first TEdit's constructor installs a
 * factory, and that factory builds an EditAccessible for each TEdit. EditAccessible maps value,
 * state, selection, caret, geometry and editing queries straight onto the line edit. Queries for
 * an item at, before or after an offset pass through item, which resolves the caret's -2, to
 * textItem. textItem picks the item from the offsets that itemBoundaries lists.
 */
#include "TEdit.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace ui {
namespace {

/// The offsets where items begin or end, 0 and the length included.
///   "ab cd", words => {0, 2, 3, 5}     "a\nb", lines => {0, 2, 3}     "", anything => {0}
std::vector<int> itemBoundaries(const QString& text, QAccessible::TextBoundaryType boundary)
{
    const int length = int(text.size());
    std::vector<int> offsets{0};
    if (length == 0)
        return offsets;
    if (boundary == QAccessible::NoBoundary) {
        offsets.push_back(length);
        return offsets;
    }
    // A break at the very end adds no empty last line, because the loop stops before the final
    // character: "a\n" gives {0, 2}.
    if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
        // A line keeps its line break.
        for (int i = 0; i < length - 1; ++i)
            if (text[i] == QLatin1Char('\n'))
                offsets.push_back(i + 1);
        offsets.push_back(length);
        return offsets;
    }
    const QTextBoundaryFinder::BoundaryType type =
        boundary == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
        : boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                : QTextBoundaryFinder::Sentence;
    // Each offset asked once, never by stepping the finder: it answers -1 past the last boundary.
    QTextBoundaryFinder finder(type, text);
    // Offsets 0 and length are added outside the loop, so only inner positions are asked. A
    // position that ends one item and starts the next is pushed once, which keeps the list
    // strictly rising for upper_bound.
    for (int i = 1; i < length; ++i) {
        finder.setPosition(i);
        if (finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem))
            offsets.push_back(i);
    }
    offsets.push_back(length);
    return offsets;
}

/// Qt's own interface for a line edit, QAccessibleLineEdit, answers text queries through
/// QAccessibleTextInterface::textAtOffset, which in Qt 6.4 never returns for an offset at the end
/// of the text, or for an empty text: its loop waits for QTextBoundaryFinder to reach the end,
/// and past the last boundary the finder answers -1. A screen reader asks there first, since the
/// caret sits at the end. This one finds the items itself and is otherwise the same.
class EditAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit EditAccessible(TEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText)
    {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    // Both text interfaces resolve to this object, so a screen reader's text and editing calls
    // land here; any other interface type falls back to the plain widget's.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return edit()->text();
        return QAccessibleWidget::text(t);
    }

    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t == QAccessible::Value)
            edit()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // editable and readOnly always come out opposite, while the text stays selectable even
        // when read-only.
        state.editable = !edit()->isReadOnly();
        state.readOnly = edit()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // A line edit has at most one selection. Any other index, or no selected text, leaves both
        // offsets at 0, and the end is the start plus the selected length.
        if (selectionIndex != 0 || !edit()->hasSelectedText())
            return;
        *startOffset = edit()->selectionStart();
        *endOffset = *startOffset + int(edit()->selectedText().size());
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    // Adding a selection replaces the single one there is.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            edit()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        // QLineEdit takes a start and a length, so the end offset becomes a length.
        if (selectionIndex == 0)
            edit()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        // A reversed range yields empty text; mid clips a range running past the end.
        if (startOffset > endOffset)
            return {};
        return edit()->text().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override
    {
        return item(offset, boundary, TextItem::Before, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override
    {
        return item(offset, boundary, TextItem::After, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override
    {
        return item(offset, boundary, TextItem::At, startOffset, endOffset);
    }
    int characterCount() const override { return int(edit()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QString text = edit()->text();
        // The end offset, where the caret may stand, has no character and so no rectangle.
        if (offset < 0 || offset >= text.size())
            return {};
        // The caret's rectangle gives where the scrolled text lies.
        const QFontMetrics metrics(edit()->font());
        const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // The left edge starts from the caret's x, moves back by the width of the text before the
        // caret, then forward by the width before the offset. Example: text "abc", caret 3, offset
        // 1 gives caret x − width("abc") + width("a").
        const int left = caret.center().x() - metrics.horizontalAdvance(text.left(edit()->cursorPosition())) +
                         metrics.horizontalAdvance(text.left(offset));
        const QRect rect(left, caret.top(), metrics.horizontalAdvance(text.mid(offset, 1)), caret.height());
        // The rectangle is returned in screen coordinates, as offsetAtPoint expects them back.
        return QRect(edit()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        // Placing the caret at the end and then at the start makes the line edit scroll both ends
        // into view, the start last.
        edit()->setCursorPosition(endIndex);
        edit()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        // A line edit has no formatting.
        *startOffset = *endOffset = offset;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override
    {
        // Each edit rebuilds the whole string and sets it through setText, so it goes through the
        // same path as a programmatic change.
        edit()->setText(edit()->text().remove(startOffset, endOffset - startOffset));
    }
    void insertText(int offset, const QString& text) override
    {
        edit()->setText(edit()->text().insert(offset, text));
    }
    void replaceText(int startOffset, int endOffset, const QString& text) override
    {
        edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    // The cast holds because the factory builds this interface only for objects whose class name
    // is TEdit.
    TEdit* edit() const { return static_cast<TEdit*>(object()); }

    QString item(int offset, QAccessible::TextBoundaryType boundary, TextItem which, int* start,
                 int* end) const
    {
        // -2 stands for the caret.
        if (offset == -2)
            offset = edit()->cursorPosition();
        return textItem(edit()->text(), offset, boundary, which, start, end);
    }
};

QAccessibleInterface* editAccessible(const QString& className, QObject* object)
{
    // Returning null lets other factories or Qt's own interfaces answer. Since the class name must
    // match exactly, a subclass with its own Q_OBJECT name would not get this interface.
    if (className != QLatin1String("TEdit"))
        return nullptr;
    return new EditAccessible(static_cast<TEdit*>(object));
}

}  // namespace

QString textItem(const QString& text, int offset, QAccessible::TextBoundaryType boundary, TextItem which,
                 int* start, int* end)
{
    *start = *end = -1;
    const int length = int(text.size());
    // The text's length is a valid offset, because the caret may stand at the end.
    if (offset < 0 || offset > length)
        return {};
    const std::vector<int> offsets = itemBoundaries(text, boundary);
    // Only an empty text has the single boundary {0}: At answers the empty item (0, 0), while
    // Before and After answer none.
    if (offsets.size() == 1) {
        if (which == TextItem::At)
            *start = *end = 0;
        return {};
    }
    // Item i runs from offsets[i] to offsets[i + 1]; `last` is the last boundary at or before the offset.
    const auto last = std::upper_bound(offsets.begin(), offsets.end(), offset) - 1;
    // At the end of the text, `last` is the final boundary, which starts no item, so At is clamped
    // to the last item. Example: "ab cd" has offsets {0,2,3,5}; offset 5 gives last index 3,
    // clamped to 2, so the item is (3, 5).
    const size_t at = std::min(size_t(last - offsets.begin()), offsets.size() - 2);
    size_t index = at;
    // Example: "ab cd" before 4 gives last index 2 (offset 3), so the item at index 1 is (2, 3).
    // Before 0 has no earlier item.
    if (which == TextItem::Before) {
        if (last == offsets.begin())
            return {};
        index = size_t(last - offsets.begin()) - 1;
    } else if (which == TextItem::After) {
        // Example: "ab cd" after 3 gives last index 2, so index 3 has no following boundary and
        // the answer is none.
        index = size_t(last - offsets.begin()) + 1;
        if (index + 1 >= offsets.size())
            return {};
    }
    *start = offsets[index];
    *end = offsets[index + 1];
    return text.mid(*start, *end - *start);
}

}  // namespace ui

TEdit::TEdit(QWidget* parent) : QLineEdit(parent)
{
    // A function-local static's initialiser runs only for the first TEdit, so the factory is
    // installed once however many fields are made.
    static const bool accessible = (QAccessible::installFactory(ui::editAccessible), true);
    Q_UNUSED(accessible);
    // The field takes the focus both from Tab and from a click.
    setFocusPolicy(Qt::StrongFocus);
}
