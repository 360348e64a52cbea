// interlayer-layers: the window's split and merge for scripts, a folder or a job array at a time.

#include "CommandLine.h"
#include "PictureFile.h"

#include <base/Errors.h>
#include <layers/Batch.h>
#include <layers/LayerSet.h>
#include <layers/Merge.h>
#include <layers/Split.h>
#include <platform/fs/FileSystem.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;

const char* const kProgram = "interlayer-layers";

/// An error in the words the window's error box uses for it.
std::string messageOf(const std::exception_ptr& error)
{
    // Rethrowing lets the catch clauses sort the stored exception by type. bad_alloc and the two
    // out-of-memory system errors share EOutOfMemory's text, and every other type becomes "Unknown
    // error".
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return EOutOfMemory().what();
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again)
            return EOutOfMemory().what();
        return "Unknown error";
    } catch (...) {
        return "Unknown error";
    }
}

/// A host path as the file system layer takes it: absolute, so that it is never read as a path
/// relative to a drive.
std::string hostPath(const std::string& path)
{
    // Resolved against the current directory and then normalised on text alone, so "a/../b"
    // becomes "b" without reading the disk.
    return stdfs::absolute(stdfs::path(path)).lexically_normal().string();
}

// At least an hour prints as h:mm:ss, otherwise as m:ss. For example, 3725 s gives "1:02:05" and
// 125 s gives "2:05".
std::string formatTime(std::chrono::seconds left)
{
    const long s = long(left.count());
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

/// What is said while a batch runs: a progress line that rewrites itself on a terminal, lines
/// for --verbose, the errors at the end.
class Report {
public:
    // The progress line is shown only when not quiet and standard error is a terminal, so
    // redirected output gets no carriage returns.
    explicit Report(cli::Verbosity verbosity)
        : m_verbosity(verbosity), m_progress(verbosity != cli::Verbosity::Quiet && isatty(STDERR_FILENO))
    {
    }

    // Takes the lock so lines from parallel jobs do not mix with each other or with the progress
    // line. The progress line is erased first so the verbose line does not land after it on the
    // terminal.
    void said(const std::string& line)
    {
        if (m_verbosity != cli::Verbosity::Verbose)
            return;
        const std::lock_guard lock(m_mutex);
        clearLine();
        std::cout << line << std::endl;
    }

    void progress(const layers::Batch::Progress& p)
    {
        if (!m_progress)
            return;
        const std::lock_guard lock(m_mutex);
        std::string line = "[" + std::to_string(p.done) + "/" + std::to_string(p.total) + "] " + p.current;
        if (p.timeLeft)
            line += "  " + formatTime(*p.timeLeft) + " left";
        // "\r\033[K" returns to the start of the line and erases it, so each update overwrites the
        // previous one.
        std::cerr << "\r\033[K" << line << std::flush;
        m_shown = true;
    }

    // Takes no lock of its own; said and end call it while holding m_mutex.
    void clearLine()
    {
        if (m_shown)
            std::cerr << "\r\033[K" << std::flush;
        m_shown = false;
    }

    void end()
    {
        const std::lock_guard lock(m_mutex);
        clearLine();
    }

private:
    cli::Verbosity m_verbosity;
    bool m_progress;
    bool m_shown = false;
    std::mutex m_mutex;
};

/// Runs the job for every operand; the failures, one line each, on stderr. 0 or 1.
int runAll(const cli::Options& options, const std::vector<std::string>& operands, const layers::Batch::Job& job,
           Report& report)
{
    // jobs 0 is passed through to defaultBatchShape unchanged.
    layers::Batch batch(operands, job, layers::defaultBatchShape(options.jobs));
    // Refreshes the progress line every 200 ms until waitFor reports the batch finished.
    while (!batch.waitFor(std::chrono::milliseconds(200)))
        report.progress(batch.progress());
    report.end();
    // Each failure carries its operand's index, so the error line names the photograph or name
    // exactly as it was given.
    const auto failures = batch.failures();
    for (const layers::Batch::Failure& failure : failures)
        std::cerr << operands[failure.index] << ": " << messageOf(failure.error) << '\n';
    return failures.empty() ? 0 : 1;
}

int split(const cli::Options& options, const std::vector<std::string>& photographs, Report& report)
{
    // Resolved once before the jobs start, so every job writes to the same absolute folder.
    const std::string into = options.into.empty() ? std::string() : hostPath(options.into);
    return runAll(options, photographs, [&](std::size_t index, int threads) {
        const stdfs::path photo = hostPath(photographs[index]);
        const std::string folder = into.empty() ? (photo.parent_path() / "bmp").string() : into;
        // Unlike the window, which leaves that to its user, the command makes the folder it was given.
        std::error_code ignored;
        // A failure to create the folder is not reported at this step.
        stdfs::create_directories(folder, ignored);
        layers::splitInto(photo.string(), photo.filename().string(), folder, threads);
        report.said(photographs[index] + ": split into " + folder);
    }, report);
}

int merge(const cli::Options& options, const std::vector<std::string>& names, Report& report)
{
    // Resolved once for all jobs.
    const std::string from = options.from.empty() ? std::string(layers::kReaderFolder) : hostPath(options.from);
    const char* extension = options.format == cli::ImageFormat::Ppm ? ".ppm" : ".png";
    return runAll(options, names, [&](std::size_t index, int threads) {
        const stdfs::path name(names[index]);
        const std::string entry = name.filename().string();
        // A name with a folder in it says where its layers are.
        const std::string folder = name.has_parent_path() ? hostPath(name.parent_path().string()) : from;
        const TBitmap picture = layers::mergeFrom(folder, entry, threads);
        const std::vector<std::uint8_t> bytes = cli::encodePicture(picture, options.format);
        // Output to "-" is only possible with a single name, so no two pictures share standard
        // output. A stream left in a failed state is reported as a write error for this name.
        if (options.out == "-") {
            std::cout.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            std::cout.flush();
            if (!std::cout)
                throw EWriteError();
            return;
        }
        std::string out = options.out;
        // The default file goes in the current directory. A base name such as "cat." loses its dot
        // first, becoming "cat.png" rather than "cat..png".
        if (out.empty()) {
            out = layers::baseName(entry);
            if (!out.empty() && out.back() == '.')
                out.pop_back();
            out += extension;
        }
        fs::writeWholeFile(hostPath(out), bytes);
        report.said(names[index] + ": merged into " + out);
    }, report);
}

}  // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    cli::Options options;
    std::vector<std::string> operands;
    try {
        // argv[0], the program's name, is left out.
        options = cli::parse(std::vector<std::string>(argv + 1, argv + argc));
        if (options.command == cli::Command::Help) {
            std::cout << cli::helpText(options.helpFor);
            return 0;
        }
        if (options.command == cli::Command::Version) {
            std::cout << kProgram << " " << INTERLAYER_VERSION << '\n';
            return 0;
        }
        // Standard input is read only after parsing succeeds, and only for split and merge.
        operands = cli::expandOperands(options.operands, std::cin);
        // For example, "split -" with empty input, or input made only of blank lines.
        if (operands.empty())
            throw cli::UsageError("standard input named nothing");
        if (!options.out.empty() && operands.size() > 1)
            throw cli::UsageError("--out takes one name only");
    } catch (const cli::UsageError& e) {
        std::cerr << kProgram << ": " << e.what() << "\nTry '" << kProgram << " --help'.\n";
        return 2;
    }
    Report report(options.verbosity);
    return options.command == cli::Command::Split ? split(options, operands, report) : merge(options, operands, report);
}
