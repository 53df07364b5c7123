/*
 * Helpers for shell-style patterns: detecting and stripping backslashes, spotting unescaped
 * wildcard characters, turning a wildcard pattern into regex text, and expanding a pattern into
 * file paths with glob. Each function runs inside a CancelDisabled scope. The functions share no
 * state. matchesPattern depends on wildcardsToRegex for its translation, and searchFilesByPattern
 * logs every glob failure and returns an empty list for it.
 */
#include <vorxlabelmgr/pattern.h>

#include <glob.h>

#include <cerrno>
#include <cstring>

#include <vorxlabelmgr/logger.h>

#include "common/cancel_scope.h"
#include "utils/wildcard_match.h"

// Any backslash counts, escaped or not, so "a\*b" gives 1.
int containsEscapeChars(const std::string& text)
{
    vorx::CancelDisabled noCancel;
    return text.find('\\') != std::string::npos ? 1 : 0;
}

// Every backslash is dropped, including an escaped one, so a pair of backslashes becomes nothing
// rather than one backslash.
std::string removeEscapeChars(const std::string& text)
{
    vorx::CancelDisabled noCancel;
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\\') out += c;
    return out;
}

int containsWildcard(const std::string& pattern)
{
    vorx::CancelDisabled noCancel;
    // A character right after a backslash is never taken as a wildcard: "a\*" gives 0 and "a*"
    // gives 1. Braces are not counted.
    bool escaped = false;
    for (char c : pattern) {
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            return 1;
        }
    }
    return 0;
}

// For example, "*.c" becomes ".*\.c", "{a,b}" becomes "(a|b)" and "[!x]" becomes "[^x]". A comma
// outside braces stays literal, a lone trailing backslash is dropped, and characters inside
// brackets pass through unchanged.
std::string wildcardsToRegex(const std::string& pattern)
{
    vorx::CancelDisabled noCancel;
    std::string out;
    out.reserve(pattern.size() * 2);
    bool inBraces = false;
    bool escaped = false;
    const size_t n = pattern.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = pattern[i];
        if (escaped) {
            escaped = false;
            // An escaped character keeps a backslash only when isRegexSpecial reports it, so "\a"
            // yields a plain "a".
            if (vorx::utils::isRegexSpecial(c)) out += '\\';
            out += c;
            continue;
        }
        switch (c) {
        case '*':
            out += ".*";
            break;
        case '?':
            out += '.';
            break;
        case '.':
        case '$':
        case '^':
        case '+':
        case '|':
        case '(':
        case ')':
            out += '\\';
            out += c;
            break;
        case '[':
            out += '[';
            // "[!" is rewritten to the regex negation "[^", and ++i consumes the '!'.
            if (i + 1 < n && pattern[i + 1] == '!') {
                out += '^';
                ++i;
            }
            break;
        case '{':
            out += '(';
            inBraces = true;
            break;
        case '}':
            if (inBraces) {
                out += ')';
                inBraces = false;
            } else {
                out += '}';
            }
            break;
        case ',':
            out += inBraces ? '|' : ',';
            break;
        case '\\':
            escaped = true;
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

bool matchesPattern(const std::string& pattern, const std::string& text)
{
    vorx::CancelDisabled noCancel;
    // The pattern is translated again on every call.
    return vorx::utils::matchTranslatedRegex(wildcardsToRegex(pattern), text);
}

std::vector<std::string> searchFilesByPattern(const std::string& pattern)
{
    vorx::CancelDisabled noCancel;
    std::vector<std::string> paths;
    glob_t found;
    std::memset(&found, 0, sizeof found);
    // Frees the glob result on every return path, whatever glob returned.
    struct GlobFree {
        glob_t* g;
        ~GlobFree() { globfree(g); }
    } release{&found};
    // GLOB_TILDE expands a leading "~" to a home directory.
    const int rc = glob(pattern.c_str(), GLOB_TILDE, nullptr, &found);
    // The logger may be built by the line below, which can change errno.
    const int globErrno = errno;
    switch (rc) {
    case 0:
        paths.reserve(found.gl_pathc);
        for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
        break;
    case GLOB_NOSPACE:
        Logger::getInstance()->error("glob error: Ran out of memory.");
        break;
    case GLOB_ABORTED:
        Logger::getInstance()->error("glob error: Read error. %s", std::strerror(globErrno));
        break;
    // No match is logged as an error and returns an empty vector, the same result as every other
    // failure.
    case GLOB_NOMATCH:
        Logger::getInstance()->error("glob error: No matches found.");
        break;
    case GLOB_NOSYS:
        Logger::getInstance()->error("glob error: Not implemented.");
        break;
    default:
        Logger::getInstance()->error("glob error: unknown error");
        break;
    }
    return paths;
}
