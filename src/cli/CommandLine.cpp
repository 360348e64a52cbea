/*
 * Turns the arguments after the program's name into an Options value, and holds the help texts.
 * parse reads the command word first, then walks the rest once, sorting each argument into an
 * operand or an option; -h or --help ends the walk with a help request. Every problem throws
 * UsageError as soon as it is seen. expandOperands runs after parse and replaces a "-" operand
 * with lines read from a stream. helpText maps a command name to its text.
 */
#include "CommandLine.h"

#include <charconv>
#include <istream>
#include <optional>
#include <system_error>

namespace cli {

namespace {

// helpText returns this for an empty name and for any name other than split or merge.
const char* const kProgramHelp =
    "Usage: interlayer-layers split [--jobs N] [--into FOLDER] PHOTO...\n"
    "       interlayer-layers merge [--from FOLDER] [--out FILE] NAME...\n"
    "       interlayer-layers --help | --version\n"
    "\n"
    "Splits JPEG photographs into their ten interlaced layer files, as the interlayer\n"
    "window does, and rebuilds pictures from the layers, as its merge preview does.\n"
    "\n"
    "Commands:\n"
    "  split   cut each PHOTO into ten layer files\n"
    "  merge   rebuild the picture of each NAME from its ten layer files\n"
    "\n"
    "Run 'interlayer-layers COMMAND --help' for a command's options.\n"
    "Exit status: 0 when every file succeeded, 1 when some failed, 2 for a usage error.\n";

const char* const kSplitHelp =
    "Usage: interlayer-layers split [OPTION]... PHOTO...\n"
    "\n"
    "Cuts each PHOTO into its ten layer files (NAME.~~~ to NAME.+++, NAME being the\n"
    "photograph's file name less its last three characters), byte for byte the files\n"
    "the window writes. The ten replace an earlier set together or not at all.\n"
    "A PHOTO of - reads photographs from standard input, one per line.\n"
    "\n"
    "  -j, --jobs N       split N photographs at once (default: as many as help)\n"
    "  -i, --into FOLDER  write the layers into FOLDER (default: the bmp folder\n"
    "                     beside each photograph, as the window does with its folder)\n"
    "  -q, --quiet        no progress line, only errors\n"
    "  -v, --verbose      a line for every photograph split\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 when every photograph was split, 1 when some failed (one line\n"
    "each on standard error), 2 for a usage error.\n";

const char* const kMergeHelp =
    "Usage: interlayer-layers merge [OPTION]... NAME...\n"
    "\n"
    "Rebuilds the picture of each NAME from its ten layer files, the same pixels the\n"
    "window's merge preview shows, and writes it as PNG (or PPM). NAME is the\n"
    "photograph's file name (cat.jpg) or one of its layer files (cat.~~~); with a\n"
    "folder in it, the layers are read from there. A NAME of - reads names from\n"
    "standard input, one per line.\n"
    "\n"
    "  -f, --from FOLDER  read the layers from FOLDER (default: the folder the\n"
    "                     window's merge preview reads, e:\\korvanta\\bmp\\bmp)\n"
    "  -o, --out FILE     write the picture to FILE, - for standard output (one NAME\n"
    "                     only; default: NAME less its extension, .png, here)\n"
    "      --format F     png or ppm (default: by the extension of --out, else png)\n"
    "  -j, --jobs N       merge N pictures at once (default: as many as help)\n"
    "  -q, --quiet        no progress line, only errors\n"
    "  -v, --verbose      a line for every picture written\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 when every picture was written, 1 when some failed (one line each\n"
    "on standard error), 2 for a usage error.\n";

// Lowers only the ASCII capitals of `text`, so `end` must be written in lower case: "X.PPM"
// matches ".ppm", while nothing matches ".PPM".
bool endsWith(const std::string& text, const std::string& end)
{
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        const char c = text[text.size() - end.size() + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != end[i])
            return false;
    }
    return true;
}

// Accepts only a whole decimal number from 1 to 1024. from_chars stops at the first character that
// is not a digit, so comparing `last` with `end` refuses "4x". It takes no leading '+' or space,
// and a number too large for int comes back as an error code. "-3" parses but fails the range
// check, and "08" gives 8.
int jobsOf(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || last != end || value < 1 || value > 1024)
        throw UsageError("--jobs takes a whole number from 1 to 1024, not '" + text + "'");
    return value;
}

}  // namespace

// The command word must come first. "help merge" and "merge --help" both set helpFor, but "--help
// merge" gives the program's help, because only the word form looks at the next argument.
Options parse(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        throw UsageError("no command given");
    Options options;
    const std::string& command = arguments[0];
    if (command == "--help" || command == "-h" || command == "help") {
        options.command = Command::Help;
        if (command == "help" && arguments.size() > 1)
            options.helpFor = arguments[1];
        // "help foo" is refused here rather than falling back to the program's help.
        if (!options.helpFor.empty() && options.helpFor != "split" && options.helpFor != "merge")
            throw UsageError("unknown command '" + options.helpFor + "'");
        return options;
    }
    if (command == "--version") {
        options.command = Command::Version;
        return options;
    }
    if (command == "split")
        options.command = Command::Split;
    else if (command == "merge")
        options.command = Command::Merge;
    else
        throw UsageError("unknown command '" + command + "'");
    // Decides which command-only options the loop accepts.
    const bool split = options.command == Command::Split;

    std::optional<std::string> format;
    bool quiet = false;
    bool verbose = false;
    bool optionsEnd = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-", an empty argument, anything without a leading dash, and everything after
        // "--" are operands. Options and operands may therefore be mixed, as in "split a.jpg -j 2
        // b.jpg".
        if (optionsEnd || argument == "-" || argument.empty() || argument[0] != '-') {
            options.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        // --name=value and --name value alike.
        std::string name = argument;
        std::optional<std::string> value;
        // Only arguments starting with "--" are split at '='. "-j=4" keeps the whole text as its
        // name and is refused as an unknown option.
        if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // Uses the value after '=' if there is one. Otherwise it takes the next argument and
        // advances i so the loop skips it, even when that argument starts with a dash: "--jobs
        // --quiet" makes jobsOf see "--quiet". An empty value, as in "--into=", is refused.
        const auto takeValue = [&]() -> std::string {
            if (!value && i + 1 < arguments.size())
                value = arguments[++i];
            if (!value || value->empty())
                throw UsageError(name + " needs a value");
            return *value;
        };
        // Throws when an option belongs to the other command. --jobs is shared by both commands,
        // so it never calls this.
        const auto only = [&](bool forSplit) {
            if (forSplit != split)
                throw UsageError(name + " is an option of " + (forSplit ? "split" : "merge") + " only");
        };
        const bool flag = name == "-q" || name == "--quiet" || name == "-v" || name == "--verbose" ||
                          name == "-h" || name == "--help";
        // Catches "--quiet=1". A short flag can never carry a value, since only long options are
        // split at '='.
        if (flag && value)
            throw UsageError(name + " takes no value");
        // Help returns at once, so nothing after it is checked: "split --help --bogus" prints
        // help, but "split --bogus --help" fails on --bogus first. The operand count is not
        // checked either.
        if (name == "-h" || name == "--help") {
            options.command = Command::Help;
            options.helpFor = command;
            return options;
        }
        if (name == "-j" || name == "--jobs") {
            options.jobs = jobsOf(takeValue());
        } else if (name == "-i" || name == "--into") {
            only(true);
            options.into = takeValue();
        } else if (name == "-f" || name == "--from") {
            only(false);
            options.from = takeValue();
        } else if (name == "-o" || name == "--out") {
            only(false);
            options.out = takeValue();
        } else if (name == "--format") {
            only(false);
            format = takeValue();
            if (*format != "png" && *format != "ppm")
                throw UsageError("--format is png or ppm, not '" + *format + "'");
        } else if (name == "-q" || name == "--quiet") {
            quiet = true;
        } else if (name == "-v" || name == "--verbose") {
            verbose = true;
        } else {
            throw UsageError("unknown option '" + argument + "'");
        }
    }
    // Checked after the loop, so the order of the two flags does not matter, and repeating either
    // one is allowed.
    if (quiet && verbose)
        throw UsageError("--quiet and --verbose do not go together");
    options.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
    // A "-" counts as an operand here. Whether standard input actually names anything is checked
    // after expansion.
    if (options.operands.empty())
        throw UsageError(split ? "split needs at least one photograph" : "merge needs at least one name");
    // With --out, exactly one operand that is not "-" is allowed, since a "-" could expand into
    // several names.
    if (!options.out.empty() && (options.operands.size() > 1 || options.operands[0] == "-"))
        throw UsageError("--out takes one name only");
    // An explicit --format wins. Otherwise an --out ending in .ppm or .pnm, in any case, picks
    // PPM. Everything else, including output to "-", keeps the Png default.
    if (format)
        options.format = *format == "ppm" ? ImageFormat::Ppm : ImageFormat::Png;
    else if (endsWith(options.out, ".ppm") || endsWith(options.out, ".pnm"))
        options.format = ImageFormat::Ppm;
    return options;
}

// Only the first "-" reads the stream, and later ones are dropped. The names read take the place
// of that first "-", so the order relative to the other operands is kept.
std::vector<std::string> expandOperands(const std::vector<std::string>& operands, std::istream& input)
{
    std::vector<std::string> expanded;
    bool read = false;
    for (const std::string& operand : operands) {
        if (operand != "-") {
            expanded.push_back(operand);
            continue;
        }
        // Standard input is read once, however often - is given.
        if (read)
            continue;
        read = true;
        for (std::string line; std::getline(input, line);) {
            // Drops a trailing carriage return so files with CRLF line ends give clean names.
            // Other surrounding spaces are kept as part of the name.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                expanded.push_back(line);
        }
    }
    return expanded;
}

std::string helpText(const std::string& command)
{
    if (command == "split")
        return kSplitHelp;
    if (command == "merge")
        return kMergeHelp;
    return kProgramHelp;
}

}  // namespace cli
