#ifndef VORX_TEST_CLIENT_EXPORTS_H
#define VORX_TEST_CLIENT_EXPORTS_H

// The client functions as the committed export list names them: each symbol
// whose name the public client header declares. The tables over every
// function are checked against these, so that a new export without its rows
// fails the suite.
#include <fstream>
#include <regex>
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
    std::set<std::string> declared;
    const std::string header = wholeFile(VORX_CLIENT_HEADER);
    const std::regex declaration(R"(VORX_EXPORT\s[^;(]*?\b(\w+)\s*\()");
    for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end; ++it)
        declared.insert((*it)[1]);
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
