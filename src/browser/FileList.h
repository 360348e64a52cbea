#pragma once

#include <base/Errors.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/// "List index out of bounds (%d)"
class EStringListError : public Exception {
public:
    explicit EStringListError(int index)
        : Exception("List index out of bounds (" + std::to_string(index) + ")") {}
    const char* className() const noexcept override { return "EStringListError"; }
};

/// "Unable to insert a line": the list could not take another entry.
class EOutOfResources : public Exception {
public:
    EOutOfResources() : Exception("Unable to insert a line") {}
    const char* className() const noexcept override { return "EOutOfResources"; }
};

/// The wait cursor shows once an entry lands at this index while the entries are read.
inline constexpr std::size_t kBusyIndex = 100;

struct SortedNames {
    std::vector<std::string> names;
    std::ptrdiff_t firstAtIndex = -1;
};
/// Names in list order (without regard to letter case, then by the exact text; twins kept),
/// and which name, counted in the order found, is the first to land at `index` when each
/// goes to its sorted place as it comes (-1: none). O(n log n); nothing is moved to find it.
///   found b, a, c: b lands at 0, a at 0, c at 2  =>  a, b, c; index 2 => 2; index 1 => -1
SortedNames sortAsInserted(std::vector<std::string> found, std::size_t index);

/// The plain files of one folder that match a mask, sorted without regard to letter case,
/// with at most one selected entry. No Qt: the widget draws it and forwards the user's input.
class FileList {
public:
    /// Folder: the current directory at creation; mask "*.*"; nothing read until read().
    FileList();

    /// Enters the folder and reads its entries again; the selection becomes -1.
    /// EInOutError when the folder cannot be entered; the entries stay as they were then.
    void read();

    /// Points the list at a folder, a file or a pattern (relative to the current directory,
    /// brackets removed, trailing backslash dropped). EInOutError 2/3 or "Invalid file name - %s";
    /// on error folder, mask, entries, selection and current directory are unchanged.
    ///   e:\x\y          => folder E:\x\y (read again unless it is the folder shown)
    ///   e:\x\y\a.jpg    => folder E:\x\y, a.jpg selected (the mask becomes a.jpg if it hid it)
    ///   e:\x\y\*.jpg    => folder E:\x\y, mask *.jpg
    void setFileName(const std::string& text);
    /// The selected entry's full path; empty when nothing is selected.
    std::string fileName() const;

    const std::string& directory() const { return m_directory; }
    const std::string& mask() const { return m_mask; }
    /// Replaces the mask and reads the entries again, unless equal (letter case counts).
    void setMask(const std::string& mask);

    int count() const { return int(m_items.size()); }
    const std::vector<std::string>& items() const { return m_items; }
    /// EStringListError for a bad index, -1 included.
    const std::string& item(int index) const;

    int itemIndex() const { return m_itemIndex; }
    /// -1 clears; a valid index selects; anything else is refused (returns false).
    bool setItemIndex(int index);

    /// Told after the entries were read again (the selection is then -1) and after the
    /// selection was set.
    std::function<void()> onItemsChanged;
    std::function<void()> onSelectionChanged;
    /// Told true when the wait cursor should show (an entry landed at index 100 while
    /// reading), false when that reading ends, also after an error.
    std::function<void(bool)> onBusy;

private:
    std::vector<std::string> readEntries(const std::string& folder, const std::string& mask);
    void replaceEntries(std::vector<std::string> entries);
    int indexOf(const std::string& name) const;

    std::string m_directory;
    std::string m_mask = "*.*";
    std::vector<std::string> m_items;
    int m_itemIndex = -1;
};
