/*
 * Exercises the variable services that a Platform offers outside SMM, calling them through the
 * runtime services table and checking the results against the host's view of the store. One part
 * follows the mailbox that the boot-time driver writes during boot, including its absence and a
 * size too large for the reader. The other covers lookup, length queries, refused arguments and
 * pointer conversion.
 */
#include "host/runtime_variables.h"

#include <gtest/gtest.h>

#include "host/platform.h"
#include "platform/guids.h"
#include "platform/little_endian.h"

namespace {

using host::Platform;
using host::PlatformConfig;

constexpr CHAR16 MAILBOX[] = u"NvramMailBox";

// The boot-time driver has written the mailbox before any SMM driver runs; the SMM driver
// reads it into 24 bytes without an attributes pointer and deletes it, as start-up does.
TEST(RuntimeVariables, TheMailboxIsThereForTheFirstEntryAndCanBeDeleted) {
  EFI_RUNTIME_SERVICES* rt = nullptr;
  std::uint8_t mailbox[24] = {};
  UINTN size = sizeof(mailbox);
  // This is not the expected result, so a hook that never ran fails the check after Boot().
  EFI_STATUS atEntry = EFI_NOT_STARTED;
  PlatformConfig config;
  // The hook runs inside Boot(), ahead of the driver entries, and fills locals declared above.
  // That is how the test sees the store as the first entry would.
  config.before_entries = [&](Platform& p) {
    rt = p.SystemTable()->RuntimeServices;
    atEntry = rt->GetVariable(MAILBOX, &NVRAM_SMM_COMM_GUID, nullptr, &size, mailbox);
  };
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  ASSERT_EQ(atEntry, EFI_SUCCESS);
  EXPECT_EQ(size, 24U);
  const auto record = platform.BootDriver().Mailbox();
  EXPECT_EQ(std::vector<std::uint8_t>(mailbox, mailbox + 24),
            std::vector<std::uint8_t>(record.begin(), record.end()));
  const auto stored = platform.Variables().Find(MAILBOX, NVRAM_SMM_COMM_GUID);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->attributes, host::MAILBOX_ATTRIBUTES);

  // A size of 0 deletes the variable. Doing it a second time reports EFI_NOT_FOUND, so a caller
  // can tell whether there was anything to delete.
  EXPECT_EQ(rt->SetVariable(MAILBOX, &NVRAM_SMM_COMM_GUID, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rt->GetVariable(MAILBOX, &NVRAM_SMM_COMM_GUID, nullptr, &size, mailbox), EFI_NOT_FOUND);
  EXPECT_EQ(rt->SetVariable(MAILBOX, &NVRAM_SMM_COMM_GUID, 0, 0, nullptr), EFI_NOT_FOUND);
}

TEST(RuntimeVariables, AMailboxThatIsMissingOrTooLarge) {
  PlatformConfig config;
  config.boot_time_driver.writes_mailbox = false;
  Platform platform(config);
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  EFI_RUNTIME_SERVICES* rt = platform.SystemTable()->RuntimeServices;
  std::uint8_t mailbox[24] = {};
  UINTN size = sizeof(mailbox);
  EXPECT_EQ(rt->GetVariable(MAILBOX, &NVRAM_SMM_COMM_GUID, nullptr, &size, mailbox), EFI_NOT_FOUND);

  // The second boot writes a 32-byte mailbox for a 24-byte buffer. The read is refused and reports
  // the 32 bytes it would need.
  platform.Reboot([](PlatformConfig& c) {
    c.boot_time_driver.writes_mailbox = true;
    c.boot_time_driver.mailbox_size = 32;
  });
  // Reboot() builds the services anew, so the table pointer is fetched again instead of being kept
  // from the first boot.
  rt = platform.SystemTable()->RuntimeServices;
  EXPECT_EQ(rt->GetVariable(MAILBOX, &NVRAM_SMM_COMM_GUID, nullptr, &size, mailbox), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 32U);
}

TEST(RuntimeVariables, GetAndSetFollowTheUefiRules) {
  Platform platform;
  ASSERT_TRUE(platform.Boot({}).Succeeded());
  EFI_RUNTIME_SERVICES* rt = platform.SystemTable()->RuntimeServices;
  const std::uint8_t value[3] = {7, 8, 9};
  ASSERT_EQ(rt->SetVariable(u"Probe", &EFI_GLOBAL_VARIABLE_GUID, 0x07, 3, value), EFI_SUCCESS);
  UINT32 attributes = 0;
  std::uint8_t out[8] = {};
  // A size of 0 with a null buffer asks for the length alone: the call fails with
  // EFI_BUFFER_TOO_SMALL and sets size to 3.
  UINTN size = 0;
  EXPECT_EQ(rt->GetVariable(u"Probe", &EFI_GLOBAL_VARIABLE_GUID, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3U);
  size = sizeof(out);
  EXPECT_EQ(rt->GetVariable(u"Probe", &EFI_GLOBAL_VARIABLE_GUID, &attributes, &size, out), EFI_SUCCESS);
  EXPECT_EQ(attributes, 0x07U);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(rt->GetVariable(u"probe", &EFI_GLOBAL_VARIABLE_GUID, &attributes, &size, out), EFI_NOT_FOUND)
      << "names compare exactly";
  EXPECT_EQ(rt->GetVariable(u"Probe", &NVRAM_SMM_COMM_GUID, &attributes, &size, out), EFI_NOT_FOUND);
  // An empty name, null data with a non-zero size and a missing size pointer are each refused as
  // invalid, although the variable itself exists.
  EXPECT_EQ(rt->SetVariable(u"", &EFI_GLOBAL_VARIABLE_GUID, 0x07, 3, value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(u"Probe", &EFI_GLOBAL_VARIABLE_GUID, 0x07, 3, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(u"Probe", &EFI_GLOBAL_VARIABLE_GUID, &attributes, nullptr, out), EFI_INVALID_PARAMETER);

  // No virtual map on the host: a converted pointer stays where it was.
  void* pointer = out;
  EXPECT_EQ(rt->ConvertPointer(0, &pointer), EFI_SUCCESS);
  EXPECT_EQ(pointer, out);
  EXPECT_EQ(rt->ConvertPointer(0, nullptr), EFI_INVALID_PARAMETER);
  // The counter includes the refused null call, so one success and one refusal make 2.
  EXPECT_EQ(platform.Variables().ConvertPointerCalls(), 2U);
}

}  // namespace
