#ifndef VORX_TEST_ESCAPE_CASES_H
#define VORX_TEST_ESCAPE_CASES_H

// Text from outside on its way into a record or a line, and exactly what it
// must become there: one table for both.

namespace vorxtest {

struct EscapeCase {
    const char* name;
    const char* text;
    const char* escaped;
};

inline constexpr EscapeCase kEscapeCases[] = {
    {"line ends and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
    {"other C0 controls and DEL", "\x01\x08\x0b\x0c\x1b[31m\x1f\x7f", "\\x01\\x08\\x0b\\x0c\\x1b[31m\\x1f\\x7f"},
    // U+0085 NEL ends a line for some readers, U+009B CSI starts a
    // terminal's control sequence.
    {"C1 controls",
     "a\xc2\x85z \xc2\x9b"
     "31m \xc2\x80\xc2\x9f",
     "a\\xc2\\x85z \\xc2\\x9b31m \\xc2\\x80\\xc2\\x9f"},
    {"line and paragraph separators", "one\xe2\x80\xa8two\xe2\x80\xa9three",
     "one\\xe2\\x80\\xa8two\\xe2\\x80\\xa9three"},
    {"bidi marks and embeddings", "\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae",
     "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x80\\xae"},
    {"bidi isolates", "exe\xe2\x81\xa6txt.\xe2\x81\xa9sh", "exe\\xe2\\x81\\xa6txt.\\xe2\\x81\\xa9sh"},
    // Their neighbours are ordinary characters: NBSP, ZWJ, U+202F, U+206A.
    {"neighbours kept", "\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa", "\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa"},
    {"stray and impossible bytes", "\x80\xbf\xfe\xff\xf5", "\\x80\\xbf\\xfe\\xff\\xf5"},
    // An overlong "/", a surrogate, a value past U+10FFFF.
    {"overlong, surrogate, too large", "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
     "\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
    {"sequence cut by another byte",
     "\xe2\x80"
     "A\xf0\x9f\x98",
     "\\xe2\\x80A\\xf0\\x9f\\x98"},
    {"printable ASCII and the backslash", "plain ~!@#$%^&*() back\\slash \\n", "plain ~!@#$%^&*() back\\slash \\n"},
    {"UTF-8 in any script", "caf\xc3\xa9 \xe6\x97\xa5\xe5\xbf\x97 \xd0\xbb\xd0\xbe\xd0\xb3 \xf0\x9f\x98\x80",
     "caf\xc3\xa9 \xe6\x97\xa5\xe5\xbf\x97 \xd0\xbb\xd0\xbe\xd0\xb3 \xf0\x9f\x98\x80"},
};

}  // namespace vorxtest

#endif
