/*
 * Converts D-Bus message arguments to and from a one-line text form. printArgs walks a message
 * iterator and renders each argument through printOne, which recurses into arrays, dicts, structs
 * and variants. quote escapes strings in a way the parser's string reader decodes back. appendArgs
 * checks a signature, then drives a Parser that reads one value per complete type from the text
 * and appends it to the message, opening and closing containers as it goes. Parse errors are
 * thrown as std::runtime_error naming the offset, and appendArgs turns them into a false return
 * plus a message in why.
 */
#include "wire_text.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace standin {

// Wraps s in double quotes and backslash-escapes quote and backslash. Newline and tab become \n
// and \t, and other control bytes and DEL become \xNN. Bytes from 0x80 up pass through unchanged,
// so UTF-8 stays readable. For example a"b followed by a tab gives "a\"b\t". Every escape written
// here is one that Parser::string reads back to the same byte.
std::string quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

namespace {

std::string printOne(DBusMessageIter* it);

// Renders each value from the iterator's current position to its end, joined by sep, and leaves
// the iterator at its end. An empty level gives an empty string, so an empty array prints as [].
std::string printLevel(DBusMessageIter* it, const char* sep)
{
    std::string out;
    bool first = true;
    while (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INVALID) {
        if (!first) out += sep;
        first = false;
        out += printOne(it);
        dbus_message_iter_next(it);
    }
    return out;
}

// Renders the single value at the iterator without advancing it, so callers step past it
// themselves. A byte prints as a decimal number, not a character.
std::string printOne(DBusMessageIter* it)
{
    int type = dbus_message_iter_get_arg_type(it);
    DBusBasicValue v;
    char buf[64];
    switch (type) {
    case DBUS_TYPE_BYTE:
        dbus_message_iter_get_basic(it, &v);
        return std::to_string(v.byt);
    case DBUS_TYPE_BOOLEAN:
        dbus_message_iter_get_basic(it, &v);
        return v.bool_val ? "true" : "false";
    case DBUS_TYPE_INT16:
        dbus_message_iter_get_basic(it, &v);
        return std::to_string(v.i16);
    case DBUS_TYPE_UINT16:
        dbus_message_iter_get_basic(it, &v);
        return std::to_string(v.u16);
    case DBUS_TYPE_INT32:
        dbus_message_iter_get_basic(it, &v);
        return std::to_string(v.i32);
    case DBUS_TYPE_UINT32:
        dbus_message_iter_get_basic(it, &v);
        return std::to_string(v.u32);
    case DBUS_TYPE_INT64:
        dbus_message_iter_get_basic(it, &v);
        return std::to_string(static_cast<long long>(v.i64));
    case DBUS_TYPE_UINT64:
        dbus_message_iter_get_basic(it, &v);
        return std::to_string(static_cast<unsigned long long>(v.u64));
    case DBUS_TYPE_DOUBLE:
        dbus_message_iter_get_basic(it, &v);
        // %.17g gives enough significant digits for strtod in the parser to recover the same
        // double.
        std::snprintf(buf, sizeof buf, "%.17g", v.dbl);
        return buf;
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
        dbus_message_iter_get_basic(it, &v);
        return quote(v.str);
    // Descriptors print as a bare word; the parser has no case for this type and refuses it.
    case DBUS_TYPE_UNIX_FD:
        return "fd";
    case DBUS_TYPE_ARRAY: {
        DBusMessageIter sub;
        // An array of dict entries prints as {key: value, ...}, the form the parser's dict branch
        // expects; any other array prints as [a, b].
        bool dict = dbus_message_iter_get_element_type(it) == DBUS_TYPE_DICT_ENTRY;
        dbus_message_iter_recurse(it, &sub);
        if (!dict) return "[" + printLevel(&sub, ", ") + "]";
        std::string out = "{";
        bool first = true;
        while (dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_DICT_ENTRY) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&sub, &entry);
            if (!first) out += ", ";
            first = false;
            out += printOne(&entry);
            out += ": ";
            dbus_message_iter_next(&entry);
            out += printOne(&entry);
            dbus_message_iter_next(&sub);
        }
        return out + "}";
    }
    case DBUS_TYPE_STRUCT: {
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        return "(" + printLevel(&sub, ", ") + ")";
    }
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        // Prints as <sig value> with exactly one space after the signature, because the parser
        // ends the signature at the first space. For example, a variant holding int32 5 prints <i
        // 5>.
        char* sig = dbus_message_iter_get_signature(&sub);
        std::string out = std::string("<") + (sig ? sig : "") + " " + printOne(&sub) + ">";
        dbus_free(sig);
        return out;
    }
    default:
        // Unknown types print as ?, which the parser does not accept.
        return "?";
    }
}

// Reader of the text form against a signature; throws std::runtime_error.
class Parser {
public:
    // A container being appended; one left unclosed by a refusal is
    // abandoned, which frees what opening it took.
    class Container {
    public:
        // Opens a container of the given type under parent. sig is the element or contained
        // signature for arrays and variants, and null for structs and dict entries. A failed open
        // throws before the object exists, so no destructor runs for it.
        Container(Parser& p, DBusMessageIter* parent, int type, const char* sig) : p_(p), parent_(parent)
        {
            if (!dbus_message_iter_open_container(parent_, type, sig, &sub_)) p_.fail("out of memory");
        }
        // After close() sub_ counts as closed, so only containers left open by a throw are
        // abandoned.
        ~Container() { dbus_message_iter_abandon_container_if_open(parent_, &sub_); }
        Container(const Container&) = delete;
        Container& operator=(const Container&) = delete;

        DBusMessageIter* sub() { return &sub_; }
        void close()
        {
            if (!dbus_message_iter_close_container(parent_, &sub_)) p_.fail("out of memory");
        }

    private:
        Parser& p_;
        DBusMessageIter* parent_;
        // Starting closed lets abandon_container_if_open tell whether there is anything to drop.
        DBusMessageIter sub_ = DBUS_MESSAGE_ITER_INIT_CLOSED;
    };

    // Keeps a reference, not a copy, so text must outlive the parser, as it does in appendArgs.
    explicit Parser(const std::string& text) : s_(text) {}

    // Skips blanks, reads one value of sig's current type and appends it to out. It never advances
    // sig, so callers step the signature themselves and copy it when a type repeats.
    void value(DBusSignatureIter* sig, DBusMessageIter* out)
    {
        skip();
        int type = dbus_signature_iter_get_current_type(sig);
        switch (type) {
        case DBUS_TYPE_BYTE: {
            unsigned char b = static_cast<unsigned char>(unsignedNumber(UINT8_MAX));
            append(out, type, &b);
            break;
        }
        case DBUS_TYPE_BOOLEAN: {
            dbus_bool_t b;
            if (word("true"))
                b = TRUE;
            else if (word("false"))
                b = FALSE;
            else
                fail("boolean expected");
            append(out, type, &b);
            break;
        }
        case DBUS_TYPE_INT16: {
            // The range is checked before the cast. For example, 40000 for an int16 fails with
            // "integer out of range -32768 to 32767" instead of wrapping.
            dbus_int16_t x = static_cast<dbus_int16_t>(signedNumber(INT16_MIN, INT16_MAX));
            append(out, type, &x);
            break;
        }
        case DBUS_TYPE_UINT16: {
            dbus_uint16_t x = static_cast<dbus_uint16_t>(unsignedNumber(UINT16_MAX));
            append(out, type, &x);
            break;
        }
        case DBUS_TYPE_INT32: {
            dbus_int32_t x = static_cast<dbus_int32_t>(signedNumber(INT32_MIN, INT32_MAX));
            append(out, type, &x);
            break;
        }
        case DBUS_TYPE_UINT32: {
            dbus_uint32_t x = static_cast<dbus_uint32_t>(unsignedNumber(UINT32_MAX));
            append(out, type, &x);
            break;
        }
        case DBUS_TYPE_INT64: {
            dbus_int64_t x = signedNumber(INT64_MIN, INT64_MAX);
            append(out, type, &x);
            break;
        }
        case DBUS_TYPE_UINT64: {
            dbus_uint64_t x = unsignedNumber(UINT64_MAX);
            append(out, type, &x);
            break;
        }
        case DBUS_TYPE_DOUBLE: {
            // Leading spaces and tabs were skipped above, and numberStart refuses any other
            // whitespace before strtod sees it.
            const char* start = numberStart("number expected");
            char* end = nullptr;
            double d = std::strtod(start, &end);
            if (end == start) fail("number expected");
            pos_ += static_cast<size_t>(end - start);
            append(out, type, &d);
            break;
        }
        case DBUS_TYPE_STRING:
        case DBUS_TYPE_OBJECT_PATH:
        case DBUS_TYPE_SIGNATURE: {
            std::string text = string();
            // Each string-like type must pass its libdbus validator before it is appended.
            if (type == DBUS_TYPE_STRING && !dbus_validate_utf8(text.c_str(), nullptr))
                fail("a D-Bus string must be UTF-8");
            if (type == DBUS_TYPE_OBJECT_PATH && !dbus_validate_path(text.c_str(), nullptr)) fail("bad object path");
            if (type == DBUS_TYPE_SIGNATURE && !dbus_signature_validate(text.c_str(), nullptr)) fail("bad signature");
            const char* p = text.c_str();
            // For string types append_basic takes the address of the char pointer; text stays
            // alive until the call returns.
            append(out, type, &p);
            break;
        }
        case DBUS_TYPE_ARRAY: {
            DBusSignatureIter elem;
            dbus_signature_iter_recurse(sig, &elem);
            // The element signature, e.g. {sv} for a{sv}, is needed to open the array; unique_ptr
            // frees it with dbus_free on every exit, including throws.
            std::unique_ptr<char, void (*)(void*)> esig(dbus_signature_iter_get_signature(&elem), dbus_free);
            if (!esig) fail("out of memory");
            Container array(*this, out, DBUS_TYPE_ARRAY, esig.get());
            if (dbus_signature_iter_get_current_type(&elem) == DBUS_TYPE_DICT_ENTRY) {
                DBusSignatureIter kv;
                dbus_signature_iter_recurse(&elem, &kv);
                expect('{');
                // The loop stops at the closing brace, so {} is an empty dict and a trailing comma
                // before } is accepted.
                while (!peek('}')) {
                    Container entry(*this, array.sub(), DBUS_TYPE_DICT_ENTRY, nullptr);
                    // Takes a fresh copy of kv for each entry: k stays on the key type, and v is
                    // stepped once to reach the value type.
                    DBusSignatureIter k = kv;
                    value(&k, entry.sub());
                    expect(':');
                    DBusSignatureIter v = kv;
                    dbus_signature_iter_next(&v);
                    value(&v, entry.sub());
                    entry.close();
                    separator('}');
                }
                expect('}');
            } else {
                // Plain arrays use [a, b]; as with dicts, [] is empty and [1, 2,] is accepted.
                expect('[');
                while (!peek(']')) {
                    DBusSignatureIter e = elem;
                    value(&e, array.sub());
                    separator(']');
                }
                expect(']');
            }
            array.close();
            break;
        }
        case DBUS_TYPE_STRUCT: {
            DBusSignatureIter field;
            dbus_signature_iter_recurse(sig, &field);
            Container st(*this, out, DBUS_TYPE_STRUCT, nullptr);
            expect('(');
            // Reads one value per field, in order. With too few values, the next field meets ')'
            // and fails. A trailing comma before ')' is accepted. For (is), the text (1, "x")
            // reads 1, then "x".
            do {
                value(&field, st.sub());
                separator(')');
            } while (dbus_signature_iter_next(&field));
            expect(')');
            st.close();
            break;
        }
        case DBUS_TYPE_VARIANT: {
            expect('<');
            skip();
            // The signature runs to the first plain space, so <as ["a"]> gives as. A tab there
            // instead becomes part of the signature and fails validation.
            size_t end = s_.find(' ', pos_);
            if (end == std::string::npos) fail("variant signature expected");
            std::string vsig = s_.substr(pos_, end - pos_);
            pos_ = end;
            // c_str() would stop at an embedded NUL, so such a signature is refused first;
            // validate_single demands exactly one complete type.
            if (vsig.find('\0') != std::string::npos || !dbus_signature_validate_single(vsig.c_str(), nullptr))
                fail("bad variant signature");
            Container variant(*this, out, DBUS_TYPE_VARIANT, vsig.c_str());
            DBusSignatureIter vs;
            dbus_signature_iter_init(&vs, vsig.c_str());
            value(&vs, variant.sub());
            expect('>');
            variant.close();
            break;
        }
        default:
            fail("type not supported");
        }
    }

    // After a value, accepts either the closing character, which is left for the caller to
    // consume, or a comma.
    void separator(char close)
    {
        skip();
        if (peek(close)) return;
        expect(',');
    }

    // Only spaces and tabs may follow the last value.
    void finish()
    {
        skip();
        if (pos_ != s_.size()) fail("text after the last value");
    }

    // Between top-level values the comma is optional, so "1 2" and "1, 2" both read as two values;
    // a comma after the last value is also taken.
    void topSeparator()
    {
        skip();
        if (pos_ < s_.size() && s_[pos_] == ',') ++pos_;
    }

    // Every parse error leaves through here, with the byte offset reached, e.g. "integer expected
    // at offset 4".
    [[noreturn]] void fail(const std::string& why)
    {
        throw std::runtime_error(why + " at offset " + std::to_string(pos_));
    }

private:
    // Only space and tab count as blanks here; other whitespace stays in place and is then
    // refused.
    void skip()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    bool peek(char c)
    {
        skip();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    void expect(char c)
    {
        if (!peek(c)) fail(std::string("'") + c + "' expected");
        ++pos_;
    }
    // Matches w as a prefix without checking what follows; leftover letters make the next
    // separator or finish fail.
    bool word(const char* w)
    {
        size_t n = std::strlen(w);
        if (s_.compare(pos_, n, w) != 0) return false;
        pos_ += n;
        return true;
    }
    // strto* would skip any blank, and strtoull would take a sign after it:
    // a number starts where the value does.
    const char* numberStart(const char* expected)
    {
        // Spaces and tabs were skipped already, so anything isspace finds here is some other
        // blank, such as a newline.
        if (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) fail(expected);
        return s_.c_str() + pos_;
    }
    // Numbers outside their type's range are refused, not cut to its width.
    long long signedNumber(long long min, long long max)
    {
        const char* start = numberStart("integer expected");
        char* end = nullptr;
        // Base 0 follows C rules: 0x1f is hex and a leading 0 means octal, so 010 reads as 8.
        // errno is cleared first so that a stale ERANGE is not taken for this call's.
        errno = 0;
        long long x = std::strtoll(start, &end, 0);
        if (end == start) fail("integer expected");
        if (errno == ERANGE || x < min || x > max)
            fail("integer out of range " + std::to_string(min) + " to " + std::to_string(max));
        pos_ += static_cast<size_t>(end - start);
        return x;
    }
    unsigned long long unsignedNumber(unsigned long long max)
    {
        const char* start = numberStart("unsigned integer expected");
        char* end = nullptr;
        errno = 0;
        unsigned long long x = std::strtoull(start, &end, 0);
        // strtoull takes -1 and wraps it to the maximum, so a leading minus is refused outright,
        // while a leading + passes. For a byte, 300 fails with "integer out of range 0 to 255".
        if (end == start || *start == '-') fail("unsigned integer expected");
        if (errno == ERANGE || x > max) fail("integer out of range 0 to " + std::to_string(max));
        pos_ += static_cast<size_t>(end - start);
        return x;
    }
    std::string string()
    {
        expect('"');
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) fail("unfinished escape");
            char e = s_[pos_++];
            if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == 'x') {
                if (pos_ + 2 > s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_])) ||
                    !std::isxdigit(static_cast<unsigned char>(s_[pos_ + 1])))
                    fail("two hex digits expected after \\x");
                // Two checked hex digits always give 0 to 255, so stoul cannot fail here.
                out += static_cast<char>(std::stoul(s_.substr(pos_, 2), nullptr, 16));
                pos_ += 2;
            } else
                out += e;
        }
        expect('"');
        // libdbus takes the text up to its first NUL: the rest would be lost.
        if (out.find('\0') != std::string::npos) fail("a string cannot hold a NUL");
        return out;
    }
    void append(DBusMessageIter* out, int type, const void* v)
    {
        // Any failure of append_basic is reported as out of memory.
        if (!dbus_message_iter_append_basic(out, type, v)) fail("out of memory");
    }

    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace

// Joins the top-level arguments with ", ", a separator that appendArgs accepts between values.
std::string printArgs(DBusMessageIter* iter)
{
    return printLevel(iter, ", ");
}

// Appends the values in text to msg following sig, which may hold several complete types. Returns
// false with a message in why on a bad signature or any parse failure.
bool appendArgs(DBusMessage* msg, const std::string& sig, const std::string& text, std::string* why)
{
    // c_str() would cut the signature at a NUL, so such a signature is refused before validation.
    if (sig.find('\0') != std::string::npos || !dbus_signature_validate(sig.c_str(), nullptr)) {
        *why = "bad signature \"" + sig + "\"";
        return false;
    }
    // Only containers still open are abandoned as the Container objects unwind; top-level values
    // appended before a failure are not removed here.
    try {
        Parser p(text);
        DBusMessageIter out;
        dbus_message_iter_init_append(msg, &out);
        // An empty signature reads no values, so finish passes only if the text is blank.
        if (!sig.empty()) {
            DBusSignatureIter si;
            dbus_signature_iter_init(&si, sig.c_str());
            do {
                p.value(&si, &out);
                p.topSeparator();
            } while (dbus_signature_iter_next(&si));
        }
        p.finish();
    } catch (const std::exception& e) {
        *why = e.what();
        return false;
    }
    return true;
}

}  // namespace standin
