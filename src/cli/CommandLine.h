#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

/// The command line of interlayer-layers, read into what it asks for. No files are touched here.
namespace cli {

/// A command line that asks for nothing this program does: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, Split, Merge };
enum class Verbosity { Quiet, Normal, Verbose };
enum class ImageFormat { Png, Ppm };

struct Options {
    Command command = Command::Help;
    std::string helpFor;      // Help: the command asked about, or empty for the program
    int jobs = 0;             // photographs at once; 0: as many as help on this machine
    std::string into;         // split: the layers' folder; empty: bmp beside each photograph
    std::string from;         // merge: the layers' folder; empty: the window's merge folder
    std::string out;          // merge: the picture's file, "-" for standard output
    ImageFormat format = ImageFormat::Png;
    Verbosity verbosity = Verbosity::Normal;
    std::vector<std::string> operands;  // photographs or names; "-": read from standard input
};

/// Reads the arguments after the program's name. UsageError with the problem in a few words.
///   split --jobs 4 a.jpg b.jpg       => Split, jobs 4, {a.jpg, b.jpg}
///   merge --out x.ppm a.jpg          => Merge, out x.ppm, format Ppm
///   split                            => UsageError "split needs at least one photograph"
Options parse(const std::vector<std::string>& arguments);

/// Replaces each "-" among the operands by the lines of `input` (blank lines skipped).
std::vector<std::string> expandOperands(const std::vector<std::string>& operands, std::istream& input);

/// The text --help prints, for the program or one command.
std::string helpText(const std::string& command);

}  // namespace cli
