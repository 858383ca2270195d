#include "platform/web_address.h"

#include <cctype>

namespace onesetup {

namespace {

bool startsWithIgnoringCase(const std::string& s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= s.size()) return false;
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

} // namespace

bool hasOpenableScheme(const Text& address) {
    for (const char* scheme : kOpenableSchemes)
        if (startsWithIgnoringCase(address.str(), scheme)) return true;
    return false;
}

bool isOpenableWebAddress(const Text& address) {
    if (!hasOpenableScheme(address)) return false;
    for (unsigned char c : address.str())
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

Text quotedAddressArgument(const Text& address) {
    std::string out = "\"";
    // Bytes can be compared singly even in GBK text: trail bytes start at 0x40, so none equals a
    // quote (0x22).
    for (char c : address.str()) {
        if (c == '"') out += "%22";
        else out += c;
    }
    return Text(out + "\"");
}

Text blankFreeAddress(const Text& address) {
    std::string out;
    for (char c : address.str()) {
        if (c == ' ') out += "%20";
        else if (c == '"') out += "%22";
        else out += c;
    }
    return Text(out);
}

Text htmOpenCommandFor(const Text& openCommand, const Text& address) {
    if (openCommand.empty()) return {};
    int32_t cut = findText(openCommand, "\"%1\"");
    if (cut < 0) cut = findText(openCommand, "%1");
    Text program = cut < 0 ? openCommand : leftText(openCommand, cut - 1);
    // The cut leaves the blank that stood before the placeholder.
    std::string head = program.str();
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return concatText({Text(head), " ", quotedAddressArgument(address)});
}

} // namespace onesetup
