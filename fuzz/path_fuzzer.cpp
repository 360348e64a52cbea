// Feeds arbitrary text to the Windows path parser and to the file list's Set path and Set mask,
// over a small temporary drive. The input is lines: each is parsed and matched lexically, then
// handed to the list, even lines as a path and odd lines as a mask. Host paths ("/...") are
// parsed only, so the list never wanders off the temporary drives.

#include "ScratchDrive.h"

#include <browser/FileList.h>
#include <platform/fs/FileSystem.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzzing::violated;

constexpr std::size_t kMaxLines = 8;

void makeFile(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    fuzzing::ScratchDrive::write(path, {});
}

/// Drive E with names that differ only in case, a name in another script and one that is no
/// UTF-8, hidden and odd names, folders (one named like a photograph), links that work and one
/// that leads nowhere, and a folder of more than 100 photographs. D is a link to a folder; Z is
/// configured, so it does not stand for the host root.
void makeDrives(const fuzzing::ScratchDrive& drive)
{
    const std::filesystem::path e = drive.drive('e');
    for (const char* name : {"a.jpg", "B.JPG", "C.jpg", "Photo 01.jpg", "photo.jpeg", "README", ".hidden.jpg",
                             "\xC3\x84rger.JPG", "\xC3\xA4rger.jpg", "a;b.jpg", "x.y.z", "\xFF.jpg",
                             "\xE5\x90\x8D\xE5\x89\x8D.jpg", "sub/inner.jpg", "sub/deeper/deep.jpg"})
        makeFile(e / name);
    std::filesystem::create_directories(e / "folder.jpg");
    std::filesystem::create_symlink("missing.jpg", e / "dangling.jpg");
    std::filesystem::create_symlink("a.jpg", e / "link.jpg");
    for (int i = 0; i < 105; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        makeFile(e / "many" / name);
    }
    const std::filesystem::path target = drive.root() / "d-target";
    makeFile(target / "one.jpg");
    std::filesystem::create_directory_symlink(target, fs::driveFolder('d'));
    makeFile(drive.drive('z') / "zed.jpg");
}

void checkLexically(std::string_view text)
{
    const fs::WinPath parsed = fs::parsePath(text);
    for (const std::string& part : parsed.parts) {
        if (part.empty() || part.find_first_of("\\/") != std::string::npos)
            violated("a parsed part is empty or holds a separator");
    }
    const bool lettered = parsed.root == fs::WinPath::Root::Drive || parsed.root == fs::WinPath::Root::DriveRelative;
    if (lettered != (parsed.drive >= 'A' && parsed.drive <= 'Z'))
        violated("a parsed drive letter is not an upper-case letter");

    const std::string absolute = fs::absolutePath(text);
    const fs::WinPath folded = fs::parsePath(absolute);
    if (folded.root != fs::WinPath::Root::Drive && folded.root != fs::WinPath::Root::Host)
        violated("an absolute path is not absolute");
    for (const std::string& part : folded.parts) {
        if (part == "." || part == "..")
            violated("an absolute path keeps . or ..");
    }
    if (fs::absolutePath(absolute) != absolute)
        violated("an absolute path changes when made absolute again");

    // A pattern matches its own text, in any letter case, and "*" and "*.*" match every name.
    if (!fs::matchesMask(text, text) || !fs::matchesMask(fs::foldCase(text), text))
        violated("a name does not match itself as a mask");
    if (!fs::matchesMask(text, "*") || !fs::matchesMask(text, "*.*"))
        violated("a name escapes * or *.*");
    (void)fs::isValidWindowsName(text);
}

struct ListState {
    std::string directory;
    std::string mask;
    std::vector<std::string> items;
    int itemIndex;
    std::string current;

    explicit ListState(const FileList& list)
        : directory(list.directory()), mask(list.mask()), items(list.items()), itemIndex(list.itemIndex()),
          current(fs::currentDirectory())
    {
    }
    bool operator==(const ListState&) const = default;
};

void checkList(const FileList& list, int busy)
{
    if (busy != 0)
        violated("the wait cursor stayed after reading ended");
    if (list.itemIndex() < -1 || list.itemIndex() >= list.count())
        violated("the selection lies outside the entries");
    if (list.fileName().empty() != (list.itemIndex() == -1))
        violated("the file name and the selection disagree");
    for (const std::string& item : list.items()) {
        if (!fs::isValidWindowsName(item))
            violated("an entry is no valid name");
    }
    if (list.itemIndex() >= 0 && fs::pathKind(list.fileName()) != fs::PathKind::File)
        violated("the selected entry's path names no file");
}

std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (lines.size() < kMaxLines) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static fuzzing::ScratchDrive drive;
    makeDrives(drive);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fs::setCurrentDirectory("e:\\");
    FileList list;
    int busy = 0;
    list.onBusy = [&busy](bool shown) { busy += shown ? 1 : -1; };
    list.read();

    const std::vector<std::string_view> lines = linesOf(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line(lines[i]);
        checkLexically(line);
        if (line.starts_with('/'))
            continue;
        const ListState before(list);
        try {
            if (i % 2 == 0)
                list.setFileName(line);
            else
                list.setMask(line);
        } catch (const Exception&) {
            if (ListState(list) != before)
                violated("a failed Set path or Set mask changed the list or the current folder");
        }
        checkList(list, busy);
        if (list.count() > 0) {
            list.setItemIndex(int(line.size() % std::size_t(list.count())));
            checkList(list, busy);
        }
    }
    return 0;
}
