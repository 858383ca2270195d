// Only web and mail addresses reach the browser, and the .htm fallback gets
// the address as one quoted argument.
#include "platform/web_address.h"

#include <gtest/gtest.h>

using namespace onesetup;

namespace {

// The scheme counts in either letter case, and an address needs more than the bare scheme, so
// "http:" alone is refused. A space inside is accepted, but a leading space, a tab or a line break
// refuses the whole address.
TEST(WebAddress, OnlyHttpHttpsAndMailtoAreOpened) {
    struct { const char* address; bool opened; } cases[] = {
        {"http://example.com/", true},
        {"HTTPS://example.com/help?a=1&b=2", true},
        {"mailto:help@example.com", true},
        {"https://example.com/a b", true},
        {"", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"calc", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"\\\\server\\share\\run.exe", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"http:", false},
        {" https://example.com/", false},
        {"https://example.com/\r\ncalc", false},
        {"https://example.com/\tx", false},
    };
    for (auto c : cases) EXPECT_EQ(isOpenableWebAddress(Text(c.address)), c.opened) << c.address;
}

// Quotation marks inside the address become %22, so it cannot end its own argument early, while
// the space and the & stay as they are within the quotes.
TEST(WebAddress, HtmFallbackCutsAtThePlaceholderAndQuotesTheAddress) {
    const Text address("https://example.com/?q=\"x\" & calc");
    const std::string quoted = "\"https://example.com/?q=%22x%22 & calc\"";
    struct { const char* command; std::string result; } cases[] = {
        {"\"C:\\Program Files\\Browser\\browser.exe\" -url \"%1\"",
         "\"C:\\Program Files\\Browser\\browser.exe\" -url " + quoted},
        {"C:\\ie\\iexplore.exe %1", "C:\\ie\\iexplore.exe " + quoted},
        {"\"C:\\b.exe\" %1 \"%1\"", "\"C:\\b.exe\" %1 " + quoted},  // the quoted placeholder wins
        {"C:\\b.exe", "C:\\b.exe " + quoted},
        {"", ""},
    };
    for (auto c : cases) EXPECT_EQ(htmOpenCommandFor(Text(c.command), address).str(), c.result) << c.command;
}

// The unelevated route hands the address to rundll32, which passes the
// rest of its command line on whole: a blank or a quote must not end the
// address there or add a word to it.
TEST(WebAddress, TheUrlHandlersArgumentHoldsNoBlankAndNoQuote) {
    struct { const char* address, *argument; } cases[] = {
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"https://example.com/?q=\"x\" & calc", "https://example.com/?q=%22x%22%20&%20calc"},
        {"mailto:a@b.example?subject=two words", "mailto:a@b.example?subject=two%20words"},
    };
    for (auto c : cases) EXPECT_EQ(blankFreeAddress(Text(c.address)).str(), c.argument) << c.address;
}

} // namespace
