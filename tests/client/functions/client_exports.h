#ifndef VORX_TEST_CLIENT_EXPORTS_H
#define VORX_TEST_CLIENT_EXPORTS_H

// The client functions as the committed export list names them: each symbol
// whose name the public client header declares. The tables over every
// function are checked against these, so that a new export without its rows
// fails the suite.
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace familytest {

struct ClientExports {
    std::set<std::string> all;       // by name
    std::set<std::string> cLinkage;  // bare names in the list
};

inline std::string wholeFile(const char* path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline ClientExports clientExports()
{
    // "VORX_EXPORT <type> name(": the last word before the parenthesis.
    std::set<std::string> declared;
    const std::string header = wholeFile(VORX_CLIENT_HEADER);
    const std::string mark = "VORX_EXPORT ";
    for (size_t at = header.find(mark); at != std::string::npos; at = header.find(mark, at + 1)) {
        size_t paren = header.find('(', at);
        if (paren == std::string::npos) break;
        size_t end = header.find_last_not_of(' ', paren - 1) + 1;
        size_t begin = end;
        while (begin > at && (std::isalnum(static_cast<unsigned char>(header[begin - 1])) || header[begin - 1] == '_'))
            --begin;
        declared.insert(header.substr(begin, end - begin));
    }
    ClientExports exports;
    std::istringstream list(wholeFile(VORX_ABI_SYMBOLS));
    for (std::string line; std::getline(list, line);) {
        // "name", "name(args)" or "name[abi:cxx11](args)".
        size_t end = line.find_first_of("([");
        std::string name = line.substr(0, end);
        if (declared.count(name) == 0) continue;
        exports.all.insert(name);
        if (end == std::string::npos) exports.cLinkage.insert(name);
    }
    return exports;
}

}  // namespace familytest

#endif
