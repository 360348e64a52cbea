// Lexical work on Windows paths and names: nothing in this file touches the disk, except
// absolute(), which asks for the current directory.

#include "Internal.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace fs {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Decodes one UTF-8 character at text[i]; a malformed byte stands for itself (flagged
// invalid, so it is copied back unchanged and never folded).
struct Decoded {
    char32_t code;
    std::size_t length;
    bool valid;
};

// A lead byte gives the length, e.g. C3 A9: length 2, code = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29
// = 0xE9. A truncated sequence or a bad continuation byte yields the lead byte alone as invalid,
// so the caller moves on by one byte.
Decoded decode(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return {lead, 1, true};
    // Leads C0 and C1 map to length 0, since they can only start overlong two-byte forms.
    std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size())
        return {lead, 1, false};
    char32_t code = lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {lead, 1, false};
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past 0x10FFFF and
    // surrogates.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {lead, 1, false};
    return {code, length, true};
}

// Expects a valid code point below 0x110000; the branches write 1 to 4 bytes by the same ranges
// decode accepts.
void encode(char32_t code, std::string& out)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The case mapping of C.UTF-8, independent of the process's own locale setting.
char32_t lower(char32_t code)
{
    if (code < 0x80)
        return (code >= 'A' && code <= 'Z') ? code - 'A' + 'a' : code;
    // Made once per process; if C.UTF-8 cannot be created, characters outside ASCII are left as
    // they are.
    static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (kUtf8 == locale_t(0))
        return code;
    return char32_t(towlower_l(wint_t(code), kUtf8));
}

// Folded characters of a name; a malformed byte keeps its own value above the Unicode range,
// so it only ever matches the same byte.
std::u32string foldedCharacters(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        // Adding 0x110000 keeps an invalid byte apart from every real character, so it never
        // equals a folded letter.
        out += d.valid ? lower(d.code) : char32_t(0x110000 + d.code);
        i += d.length;
    }
    return out;
}

// Plain wildcard matching: "*" any run, "?" exactly one character.
bool globMatch(std::u32string_view name, std::u32string_view pattern)
{
    // Greedy matching with one backtrack point: on a mismatch after a star, the star takes one
    // more name character and matching resumes after it. "ab" against "*b": the star first takes
    // nothing, 'a' fails against 'b', the star takes "a", then 'b' matches.
    std::size_t n = 0, p = 0;
    std::size_t starPattern = std::u32string_view::npos, starName = 0;
    while (n < name.size()) {
        // A star is a wildcard even where the name holds a star of its own.
        if (p < pattern.size() && pattern[p] == U'*') {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (starPattern != std::u32string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over at the pattern's end match the empty rest of the name.
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

}  // namespace

// Only splits text: "c:foo\\bar" gives drive C, DriveRelative, parts foo and bar; "\\x" is Rooted,
// "/x" Host. Runs of separators count as one and "." or ".." stay as parts.
WinPath parsePath(std::string_view text)
{
    WinPath result;
    std::size_t pos = 0;
    if (!text.empty() && text[0] == '/') {
        result.root = WinPath::Root::Host;
    } else if (text.size() >= 2 && isDriveLetter(text[0]) && text[1] == ':') {
        // The drive letter is stored upper case, so "c:" and "C:" compare equal later.
        result.drive = upper(text[0]);
        pos = 2;
        result.root = text.size() > 2 && isSeparator(text[2]) ? WinPath::Root::Drive
                                                               : WinPath::Root::DriveRelative;
    } else if (!text.empty() && text[0] == '\\') {
        result.root = WinPath::Root::Rooted;
    }
    while (pos < text.size()) {
        while (pos < text.size() && isSeparator(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        if (end > pos)
            result.parts.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    // A separator at the end is kept as a flag only, since it adds no part.
    result.trailingSeparator = !text.empty() && isSeparator(text.back());
    return result;
}

namespace detail {

// Rooted input takes the current root and drive with no parts. With current folder E:\a\b, "..\c"
// gives E:\a\c; "D:x" gives D:\x.
WinPath absolute(std::string_view path)
{
    WinPath given = parsePath(path);
    WinPath result;
    std::vector<std::string> parts;
    if (given.root == WinPath::Root::Drive || given.root == WinPath::Root::Host) {
        result.root = given.root;
        result.drive = given.drive;
    } else {
        const WinPath current = parsePath(currentDirectory());
        result.root = current.root;
        result.drive = current.drive;
        if (given.root == WinPath::Root::Relative)
            parts = current.parts;
        else if (given.root == WinPath::Root::DriveRelative) {
            // Another drive has no remembered folder here: its root stands in.
            result.root = WinPath::Root::Drive;
            result.drive = given.drive;
            if (current.root == WinPath::Root::Drive && current.drive == given.drive)
                parts = current.parts;
        }
    }
    for (std::string& part : given.parts) {
        if (part == ".")
            continue;
        // A ".." at the root is dropped, so "E:\.." stays E:\.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    result.parts = std::move(parts);
    return result;
}

std::string format(const WinPath& path)
{
    if (path.root == WinPath::Root::Host) {
        std::string text;
        for (const std::string& part : path.parts)
            text += "/" + part;
        // A host path with no parts is the host root "/".
        return text.empty() ? "/" : text;
    }
    // Drive paths always start "X:\", so a drive root formats as "E:\" with no part added.
    std::string text{path.drive, ':', '\\'};
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
        if (i > 0)
            text += '\\';
        text += path.parts[i];
    }
    return text;
}

}  // namespace detail

std::string absolutePath(std::string_view path)
{
    return detail::format(detail::absolute(path));
}

// Invalid bytes are copied as they are, so the result holds exactly the input's malformed bytes.
std::string foldCase(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text, i);
        if (d.valid)
            encode(lower(d.code), out);
        else
            out += text[i];
        i += d.length;
    }
    return out;
}

// Checks characters only; reserved device names and trailing dots or spaces are not looked at.
bool isValidWindowsName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

// Both sides are folded first, so matching ignores case: "*.TXT" matches "a.txt".
bool matchesMask(std::string_view name, std::string_view pattern)
{
    const std::u32string foldedName = foldedCharacters(name);
    const std::u32string foldedPattern = foldedCharacters(pattern);
    if (globMatch(foldedName, foldedPattern))
        return true;
    // A trailing ".*" also matches names without any dot: "*.*" lists "README", "x.*" finds "x".
    const std::u32string_view view = foldedPattern;
    return view.ends_with(U".*") && globMatch(foldedName, view.substr(0, view.size() - 2));
}

}  // namespace fs
