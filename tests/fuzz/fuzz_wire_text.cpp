// The stand-in's reply parser: the text form of D-Bus values that tests
// script answers in. Input: a signature, a newline, then the values. A text
// is appended whole or refused with a reason (nothing left behind under
// LeakSanitizer); what is appended makes a message that libdbus takes back
// off the wire; and printing it gives a text that parses to the same print.

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "labelmgr-standin/wire_text.h"

namespace {

// A reply with `text` appended as `sig`; null when the parser refused it.
DBusMessage* reply(const std::string& sig, const std::string& text)
{
    DBusMessage* msg = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    VORX_FUZZ_CHECK(msg != nullptr && dbus_message_set_reply_serial(msg, 1));
    dbus_message_set_serial(msg, 2);
    std::string why;
    if (standin::appendArgs(msg, sig, text, &why)) return msg;
    VORX_FUZZ_CHECK(!why.empty());
    dbus_message_unref(msg);
    return nullptr;
}

// The message as libdbus reads it back off the wire, printed.
std::string printed(DBusMessage* msg, const std::string& sig)
{
    char* wire = nullptr;
    int length = 0;
    VORX_FUZZ_CHECK(dbus_message_marshal(msg, &wire, &length));
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* back = dbus_message_demarshal(wire, length, &error);
    dbus_free(wire);
    if (back == nullptr) std::fprintf(stderr, "libdbus refused the message: %s\n", error.message);
    VORX_FUZZ_CHECK(back != nullptr);
    VORX_FUZZ_CHECK(sig == dbus_message_get_signature(back));
    std::string text;
    DBusMessageIter it;
    if (dbus_message_iter_init(back, &it)) text = standin::printArgs(&it);
    dbus_message_unref(back);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string sig = input.substr(0, newline);
    const std::string text = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    DBusMessage* first = reply(sig, text);
    if (first == nullptr) return 0;
    const std::string once = printed(first, sig);
    dbus_message_unref(first);

    DBusMessage* second = reply(sig, once);
    if (second == nullptr) std::fprintf(stderr, "the printed form was refused: %s\n", once.c_str());
    VORX_FUZZ_CHECK(second != nullptr);
    VORX_FUZZ_CHECK(printed(second, sig) == once);
    dbus_message_unref(second);
    return 0;
}
