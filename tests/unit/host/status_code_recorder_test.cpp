/*
 * Checks how reports made through the SMM and runtime status code protocols reach a recorder: both
 * feed one list in call order, and each entry keeps its channel, instance and optional caller
 * GUID. The protocol pointers are handed out by one recorder, yet a report goes to whichever
 * recorder is current, so nested lifetimes are tested as well. A refused report returns an error
 * status and leaves no entry behind.
 */
#include "host/status_code_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/efi_guid.h"
#include "platform/status_code.h"

namespace host {
namespace {

using ::testing::ElementsAre;

constexpr EFI_GUID CALLER_GUID = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(StatusCodeRecorderTest, RecordsBothProtocolsInOrder) {
  StatusCodeRecorder recorder;
  EFI_SMM_STATUS_CODE_PROTOCOL* smm = recorder.SmmProtocol();
  EFI_STATUS_CODE_PROTOCOL* runtime = recorder.RuntimeProtocol();

  EXPECT_EQ(smm->ReportStatusCode(smm, EFI_PROGRESS_CODE, 0x03108001, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(runtime->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x00051008, 2, &CALLER_GUID, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(smm->ReportStatusCode(smm, EFI_PROGRESS_CODE, 0x03108001, 0, &CALLER_GUID, nullptr), EFI_SUCCESS);

  // The type word is stored whole, severity included: EFI_ERROR_CODE | EFI_ERROR_MAJOR is 0x2 |
  // 0x80000000, hence 0x80000002.
  EXPECT_THAT(recorder.Codes(), ElementsAre(StatusCode{0x00000001, 0x03108001}, StatusCode{0x80000002, 0x00051008},
                                            StatusCode{0x00000001, 0x03108001}));
  // Only type and value are compared, so the first and third reports count together although just
  // one of them carries a caller GUID.
  EXPECT_EQ(recorder.Count(EFI_PROGRESS_CODE, 0x03108001), 2u);
  EXPECT_EQ(recorder.Count(EFI_PROGRESS_CODE, 0x03108002), 0u);

  const StatusCodeReport& second = recorder.Reports()[1];
  EXPECT_EQ(second.channel, StatusCodeChannel::Runtime);
  EXPECT_EQ(second.instance, 2u);
  ASSERT_TRUE(second.caller_id.has_value());
  EXPECT_TRUE(GuidEqual(&*second.caller_id, &CALLER_GUID));
  EXPECT_EQ(recorder.Reports()[0].channel, StatusCodeChannel::Smm);
  EXPECT_FALSE(recorder.Reports()[0].caller_id.has_value());

  recorder.Clear();
  EXPECT_TRUE(recorder.Reports().empty());
}

TEST(StatusCodeRecorderTest, ReportsGoToTheNewestRecorderAndFailWithoutOne) {
  EFI_SMM_STATUS_CODE_PROTOCOL* smm = nullptr;
  EFI_STATUS_CODE_PROTOCOL* runtime = nullptr;
  {
    StatusCodeRecorder first;
    smm = first.SmmProtocol();
    runtime = first.RuntimeProtocol();
    {
      StatusCodeRecorder second;
      EXPECT_FALSE(first.IsCurrent());
      smm->ReportStatusCode(smm, EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr);
      runtime->ReportStatusCode(EFI_PROGRESS_CODE, 2, 0, nullptr, nullptr);
      EXPECT_TRUE(first.Codes().empty());
      EXPECT_THAT(second.Codes(), ElementsAre(StatusCode{EFI_PROGRESS_CODE, 1}, StatusCode{EFI_PROGRESS_CODE, 2}));
    }
    // Destroying the inner recorder leaves no current one. The pointers taken from the outer
    // recorder can still be called, but they now answer EFI_NOT_READY.
    EXPECT_EQ(runtime->ReportStatusCode(EFI_PROGRESS_CODE, 3, 0, nullptr, nullptr), EFI_NOT_READY);
    EXPECT_TRUE(first.Codes().empty()) << "the older recorder was not made current again";
  }
  // Both recorders are gone here, so this call relies on the protocol structure outliving the
  // recorder that handed it out.
  EXPECT_EQ(smm->ReportStatusCode(smm, EFI_PROGRESS_CODE, 4, 0, nullptr, nullptr), EFI_NOT_READY);
}

TEST(StatusCodeRecorderTest, SmmReportWithAForeignThisIsRefused) {
  StatusCodeRecorder recorder;
  // This copy holds the genuine function pointer at a different address, so a refusal can only
  // come from the check of the This argument.
  EFI_SMM_STATUS_CODE_PROTOCOL foreign{recorder.SmmProtocol()->ReportStatusCode};

  EXPECT_EQ(foreign.ReportStatusCode(&foreign, EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(foreign.ReportStatusCode(nullptr, EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(recorder.Reports().empty());
}

}  // namespace
}  // namespace host
