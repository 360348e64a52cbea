#include "FileList.h"

#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <new>
#include <string_view>

namespace {

std::vector<std::string_view> maskParts(std::string_view mask)
{
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t end = mask.find(';');
        if (!mask.substr(0, end).empty())
            parts.push_back(mask.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        mask.remove_prefix(end + 1);
    }
}

bool maskShows(std::string_view mask, std::string_view name)
{
    const auto parts = maskParts(mask);
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return fs::matchesMask(name, part); });
}

bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

}  // namespace

SortedNames sortAsInserted(std::vector<std::string> found, std::size_t index)
{
    const std::size_t n = found.size();
    std::vector<std::string> folded;
    folded.reserve(n);
    for (const std::string& name : found)
        folded.push_back(fs::foldCase(name));
    // Ignoring case first, then the exact text; twins keep the order they were found in, as
    // when each new name goes in behind its equals. Sorting numbers moves less than names.
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), std::uint32_t(0));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int c = folded[a].compare(folded[b]))
            return c < 0;
        if (const int c = found[a].compare(found[b]))
            return c < 0;
        return a < b;
    });

    SortedNames sorted;
    // The place a name takes on arrival is the number of names found before it that sort
    // before it: replay the arrivals into a Fenwick tree over the final places.
    if (n > index) {
        std::vector<std::uint32_t> placeOf(n);
        for (std::size_t place = 0; place < n; ++place)
            placeOf[order[place]] = std::uint32_t(place);
        std::vector<std::uint32_t> tree(n + 1, 0);  // 1-based counts of places taken
        for (std::size_t i = 0; i < n && sorted.firstAtIndex < 0; ++i) {
            const std::size_t place = placeOf[i];
            std::size_t before = 0;
            for (std::size_t at = place; at > 0; at &= at - 1)
                before += tree[at];
            if (before == index)
                sorted.firstAtIndex = std::ptrdiff_t(i);
            for (std::size_t at = place + 1; at <= n; at += at & (0 - at))
                ++tree[at];
        }
    }
    sorted.names.reserve(n);
    for (std::uint32_t i : order)
        sorted.names.push_back(std::move(found[i]));
    return sorted;
}

FileList::FileList() : m_directory(fs::currentDirectory()) {}

void FileList::read()
{
    fs::setCurrentDirectory(m_directory);
    replaceEntries(readEntries(m_directory, m_mask));
}

std::vector<std::string> FileList::readEntries(const std::string& folder, const std::string& mask)
{
    // The wait cursor goes back however the reading ends.
    struct Busy {
        const std::function<void(bool)>& notify;
        bool shown = false;
        void show()
        {
            if (!shown && notify)
                notify(true);
            shown = true;
        }
        ~Busy()
        {
            if (shown && notify)
                notify(false);
        }
    } busy{onBusy};

    const std::vector<fs::DirEntry> all = fs::listFolder(folder);
    try {
        // Each mask part is searched on its own, so a name two parts match is listed twice.
        std::vector<std::string> found;
        found.reserve(all.size());
        for (std::string_view part : maskParts(mask)) {
            for (const fs::DirEntry& entry : all) {
                if (entry.plainFile && !entry.hidden && fs::isValidWindowsName(entry.name)
                    && fs::matchesMask(entry.name, part))
                    found.push_back(entry.name);
            }
        }
        SortedNames sorted = sortAsInserted(std::move(found), kBusyIndex);
        if (sorted.firstAtIndex >= 0)
            busy.show();
        return std::move(sorted.names);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources();
    }
}

void FileList::replaceEntries(std::vector<std::string> entries)
{
    m_items = std::move(entries);
    m_itemIndex = -1;
    if (onItemsChanged)
        onItemsChanged();
}

void FileList::setMask(const std::string& mask)
{
    if (mask == m_mask)
        return;
    fs::setCurrentDirectory(m_directory);
    std::vector<std::string> entries = readEntries(m_directory, mask);
    m_mask = mask;
    replaceEntries(std::move(entries));
}

void FileList::setFileName(const std::string& text)
{
    if (text.empty() || fs::foldCase(text) == fs::foldCase(fileName()))
        return;

    // Check: everything that can fail is found out before anything changes.
    std::string_view given = text;
    if (given.size() >= 2 && given.front() == '[' && given.back() == ']')
        given = given.substr(1, given.size() - 2);
    const std::string path = fs::absolutePath(given);
    const fs::WinPath parsed = fs::parsePath(path);
    const std::string last = parsed.parts.empty() ? std::string() : parsed.parts.back();
    const std::string parent = parsed.parts.empty() ? path : fs::absolutePath(path + "\\..");

    enum class Names { Folder, File, Pattern } names = Names::Pattern;
    if (parsed.parts.empty() || !hasWildcard(last)) {
        const fs::PathKind kind = fs::pathKind(path);
        if (kind == fs::PathKind::Missing)
            throw EInOutError(2);
        if (kind == fs::PathKind::ParentMissing)
            throw EInOutError(3);
        names = kind == fs::PathKind::Folder ? Names::Folder : Names::File;
    } else if (fs::pathKind(parent) != fs::PathKind::Folder) {
        throw EInOutError(3);
    }
    const std::string& folder = names == Names::Folder ? path : parent;
    const std::optional<std::filesystem::path> folderHost = fs::resolveExisting(folder);
    if (!folderHost)
        throw EInOutError(3);
    const std::string folderForm = fs::windowsForm(*folderHost);

    // A file is looked up again by the name the disk gives it; a link that leads nowhere
    // passed the check above but is no file to select.
    std::string fileName;
    if (names == Names::File) {
        const std::optional<std::filesystem::path> host = fs::resolveExisting(path);
        std::error_code error;
        if (!host || !std::filesystem::is_regular_file(*host, error))
            throw Exception("Invalid file name - " + text);
        fileName = host->filename().string();
    }

    // Commit.
    if (fs::foldCase(folderForm) == fs::foldCase(m_directory)) {
        fs::setCurrentDirectory(m_directory);
        if (names == Names::Pattern)
            setMask(last);
    } else {
        std::string mask = names == Names::Pattern ? last : m_mask;
        if (names == Names::File && !maskShows(mask, fileName))
            mask = fileName;  // read once, with the mask it will end with
        std::vector<std::string> entries = readEntries(folderForm, mask);
        fs::setCurrentDirectory(folderForm);
        m_directory = fs::currentDirectory();
        m_mask = std::move(mask);
        replaceEntries(std::move(entries));
    }
    if (names == Names::File) {
        int index = indexOf(fileName);
        if (index < 0) {
            if (m_mask != fileName)
                setMask(fileName);
            else
                read();
            index = indexOf(fileName);
        }
        setItemIndex(index);
    }
}

int FileList::indexOf(const std::string& name) const
{
    const auto at = std::find(m_items.begin(), m_items.end(), name);
    return at == m_items.end() ? -1 : int(at - m_items.begin());
}

std::string FileList::fileName() const
{
    if (m_itemIndex < 0 || m_itemIndex >= count())
        return {};
    // UTF-8 never hides a backslash byte inside a longer character, so the last byte tells.
    const char end = m_directory.empty() ? '\\' : m_directory.back();
    const bool separated = end == '\\' || end == '/';
    return m_directory + (separated ? "" : "\\") + m_items[std::size_t(m_itemIndex)];
}

const std::string& FileList::item(int index) const
{
    if (index < 0 || index >= count())
        throw EStringListError(index);
    return m_items[std::size_t(index)];
}

bool FileList::setItemIndex(int index)
{
    if (index < -1 || index >= count())
        return false;
    m_itemIndex = index;
    if (onSelectionChanged)
        onSelectionChanged();
    return true;
}
