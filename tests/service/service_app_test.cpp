/*
 * Checks how command-line arguments become switches and how a service name is joined from its
 * parts, each against fixed expected results.
 */
#include "service/service_app.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/exit_error.h"

namespace quilmo::service {
namespace {

// Two dashes work for check but not for install, as the last row shows. That row also has a bare
// word, a double slash and a longer word, and none of them sets a switch.
TEST(ServiceAppTest, SwitchesAreReadInEitherFormAndCase) {
  const struct {
    std::vector<const char*> args;
    ServiceSwitches want;
  } kCases[] = {
      {{"prog"}, {}},
      {{"prog", "/INSTALL"}, {.install = true}},
      {{"prog", "-uninstall", "/Silent"}, {.uninstall = true, .silent = true}},
      {{"prog", "/check"}, {.check = true}},
      {{"prog", "-CHECK"}, {.check = true}},
      {{"prog", "--Check"}, {.check = true}},
      {{"prog", "CHECK", "//check", "/checks", "--install"}, {}},
  };
  for (const auto& c : kCases) {
    // The list has no null at its end, so the count passed along is its only bound.
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const ServiceSwitches got = ParseServiceSwitches(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    EXPECT_EQ(got.install, c.want.install);
    EXPECT_EQ(got.uninstall, c.want.uninstall);
    EXPECT_EQ(got.silent, c.want.silent);
    EXPECT_EQ(got.check, c.want.check);
  }
}

// Outer blanks are trimmed before joining, while a minus sign makes the call throw.
TEST(ServiceAppTest, ComposedNamesAreIdentifiers) {
  EXPECT_EQ(ComposeServiceName(" Praxis\t", "Kivo2", "2"), "PraxisKivo22");
  EXPECT_EQ(ComposeServiceName("", "QuilmoCronjob", ""), "QuilmoCronjob");
  EXPECT_THROW(ComposeServiceName("Praxis Müller", "Kivo2", ""), platform::ExitError);
  EXPECT_THROW(ComposeServiceName("", "Kivo2", "-1"), platform::ExitError);
}

}  // namespace
}  // namespace quilmo::service
