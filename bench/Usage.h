#pragma once

#include <cstdio>
#include <string_view>

namespace bench {

/// Prints `usage` and says true when the arguments ask for help (--help or -h): before a
/// QApplication is made, which would want a display first.
inline bool printedUsage(int argc, char** argv, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return true;
        }
    }
    return false;
}

}  // namespace bench
