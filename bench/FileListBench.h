#pragma once

#include <string>

namespace bench {

/// Best wall and CPU seconds of the file list over one folder of generated ".jpg" files.
struct FileListTiming {
    int entries = 0;
    double readWall = 0, readCpu = 0;  // read() of the folder already shown
    double loadWall = 0, loadCpu = 0;  // a new list: set path to the folder, then mask "*.jpg"
    double lsSort = 0;                 // `ls -f | sort -f` over the same folder, for scale
};

/// Makes `entries` empty files in a fresh folder under `scratch`, created in shuffled order so
/// the folder returns them in no particular order, times the list over it `repeat` times and
/// removes the folder again.
FileListTiming timeFileList(const std::string& scratch, int entries, int repeat);

/// Best seconds of the list control over a folder of `entries` files, per action.
struct FileListBoxTiming {
    struct Best {
        double wall = 1e9, cpu = 1e9;
    };
    int entries = 0;
    Best fill;        // read() with the control showing the entries, painted
    Best selectLast;  // the program selects the last entry: scrolled there and painted
    Best stepAtEnd;   // one previous or next step at the end of the list, painted
    Best keyAtEnd;    // one Up or Down key at the end of the list, painted
    Best scrollPage;  // the scroll bar moved a page, painted
    Best typeLetter;  // typing "z", which no entry starts with: the whole list is searched
};

/// Like timeFileList, for the control (needs a QApplication).
FileListBoxTiming timeFileListBox(const std::string& scratch, int entries, int repeat);

}  // namespace bench
