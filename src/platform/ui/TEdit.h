#pragma once

#include <QAccessible>
#include <QLineEdit>

/// A one-line text field. Enter and Escape are left to the window, which starts nothing on them;
/// entering the field from the keyboard selects its whole text. Assistive technology reads it
/// through an interface of our own (TEdit.cpp), which answers every text query.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent);
};

namespace ui {

enum class TextItem { At, Before, After };

/// The item of `text` (character, word, sentence, line) at, before or after `offset`, as
/// assistive technology asks for it; {start, end} of -1 and an empty text when there is none.
/// An item is the text between two boundaries that start or end one, so words and the spaces
/// between them take turns. At the end of the text the item at the offset is the last one.
///   "ab cd", word at 0 => "ab" (0, 2)      at 2 => " " (2, 3)       at 5 => "cd" (3, 5)
///   "ab cd", word before 4 => " " (2, 3)   after 0 => " " (2, 3)    after 3 => none
///   "", any item at 0 => "" (0, 0)         offset 6 or -1 => none
QString textItem(const QString& text, int offset, QAccessible::TextBoundaryType boundary, TextItem which,
                 int* start, int* end);

}  // namespace ui
