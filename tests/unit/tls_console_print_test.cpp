// ConsolePrint: the driver's one console line and the formatter behind it.

#include "tls/console_print.h"

#include <gtest/gtest.h>

#include <string>

#include "support/firmware_fixture.h"
#include "tls/tls_session.h"

namespace tessaro::testing {
namespace {

// Checks ConsolePrint by comparing its return value and the text that reached the console, for
// fixed messages, line ends, directives, an overlong line and failures. The count covers the
// characters after line ends are expanded, and is zero when allocation or output fails. This
// function stands in for the console's output call in the failure test.
EFI_STATUS EFIAPI RefuseOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_DEVICE_ERROR; }

class ConsolePrintTest : public host::VirtualClockFirmwareTest {
protected:
  // Takes the text out of the console, so the next check in the same test sees new output alone.
  std::string Printed() { return firmware().console().TakeOutput(); }
};

TEST_F(ConsolePrintTest, TheSelectionMessagesEndWithCarriageReturnAndLineFeed) {
  EXPECT_EQ(ConsolePrint(EmbeddedCaSelectedMessage), 42u);
  EXPECT_EQ(Printed(), "Embedded TLS CA Certificate is selected \r\n");
  EXPECT_EQ(ConsolePrint(UserCaSelectedMessage), 46u);
  EXPECT_EQ(Printed(), "User Enrolled TLS CA Certificate is selected\r\n");
}

TEST_F(ConsolePrintTest, LineEndsBecomeOneCarriageReturnLineFeedPair) {
  struct Case {
    const char *format;
    const char *printed;
  };
  // A line feed and a carriage return next to it, in either order, count as one line end; a
  // carriage return alone stays. In "a\r\n\rb" the first two characters form the pair, so the last
  // one is left over and kept.
  const Case cases[] = {
      {"a\nb", "a\r\nb"},     {"a\r\nb", "a\r\nb"}, {"a\n\rb", "a\r\nb"},
      {"a\rb", "a\rb"},       {"\n\n", "\r\n\r\n"}, {"a\r\n\rb", "a\r\n\rb"},
      {"\r", "\r"},           {"", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.format)));
    EXPECT_EQ(ConsolePrint(c.format), std::string(c.printed).size());
    EXPECT_EQ(Printed(), c.printed);
  }
}

TEST_F(ConsolePrintTest, DirectivesFormatTheirArguments) {
  // The unknown %q prints its letter and takes no argument.
  EXPECT_EQ(ConsolePrint("%a|%s|%c|%d|%u|%x|%X|%ld|%lx|%%|%q", "ascii", u"wide", 'Z', -42, 42u, 0xbeefu, 0xbeefu,
                         INT64(-1) << 40, UINT64(0x123456789a)),
            std::string("ascii|wide|Z|-42|42|beef|BEEF|-1099511627776|123456789a|%|%q").size());
  EXPECT_EQ(Printed(), "ascii|wide|Z|-42|42|beef|BEEF|-1099511627776|123456789a|%|%q");
}

TEST_F(ConsolePrintTest, ALineLongerThanTheBufferIsCutAt320Characters) {
  std::string long_line(400, 'x');
  EXPECT_EQ(ConsolePrint("%a", long_line.c_str()), 320u);
  EXPECT_EQ(Printed(), std::string(320, 'x'));
}

TEST_F(ConsolePrintTest, WithoutPoolRoomNothingIsPrinted) {
  pool().FailNth(1);
  EXPECT_EQ(ConsolePrint(UserCaSelectedMessage), 0u);
  EXPECT_EQ(Printed(), "");
}

TEST_F(ConsolePrintTest, AFailingConsoleReportsNothingProduced) {
  // A copy with one function replaced leaves the real console untouched.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL broken = *ST->ConOut;
  broken.OutputString = RefuseOutput;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *saved = ST->ConOut;
  ST->ConOut = &broken;
  EXPECT_EQ(ConsolePrint("text\n"), 0u);
  ST->ConOut = nullptr;
  EXPECT_EQ(ConsolePrint("text\n"), 6u);  // no console: produced, not written
  // Must be undone before the test ends, since broken lives on this stack frame.
  ST->ConOut = saved;
  EXPECT_EQ(Printed(), "");
}

}  // namespace
}  // namespace tessaro::testing
