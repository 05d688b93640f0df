// The managed update state: what its fields read back, the busy flag and the error codes it gives
// a failure text.
#include <gtest/gtest.h>

#include "updater/updater_state.h"
#include "updater_fixtures.h"

namespace velto::updater {
namespace {

using testing::make_bytes;

TEST(UpdaterStateTest, FreshStateHoldsNothingAndAutoUpdateIsOn) {
  UpdaterState state({});
  EXPECT_FALSE(state.downloaded_package());
  EXPECT_FALSE(state.pending_release());
  EXPECT_FALSE(state.stored_endpoints());
  EXPECT_FALSE(state.check_busy || state.download_busy || state.install_busy);
  EXPECT_TRUE(state.auto_update_enabled);
  set_auto_update_enabled(state, false);
  EXPECT_FALSE(state.auto_update_enabled);
}

TEST(UpdaterStateTest, PendingReleaseReadsBackOnlyWithUrlAndSignature) {
  UpdaterState state({});
  state.set_pending_release({"1.0.0", "n", "u", std::nullopt});
  EXPECT_FALSE(state.pending_release());
  state.set_pending_release({"1.0.0", "n", std::nullopt, "s"});
  EXPECT_FALSE(state.pending_release());
  state.set_pending_release({"1.0.0", "n", "u", "s"});
  EXPECT_EQ(state.pending_release(), (ReleaseTarget{"1.0.0", "u", "s", "n"}));
  state.clear_pending_release();
  state.clear_pending_release();
  EXPECT_FALSE(state.pending_release());
}

TEST(UpdaterStateTest, PackageReadersShareOneBuffer) {
  UpdaterState state({});
  state.set_downloaded_package("1.0.0", std::nullopt, make_bytes("abc"));
  const auto first = state.downloaded_package();
  const auto second = state.downloaded_package();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes.get(), second->bytes.get());
  EXPECT_FALSE(first->url);
}

TEST(BusyGuardTest, SecondOwnerIsRefusedAndTheFlagIsFreedOnlyByItsOwner) {
  std::atomic<bool> flag{false};
  {
    BusyGuard first(flag);
    EXPECT_TRUE(first.owned());
    {
      BusyGuard second(flag);
      EXPECT_FALSE(second.owned());
    }
    EXPECT_TRUE(flag);
  }
  EXPECT_FALSE(flag);
}

TEST(ErrorCodeRulesTest, EndpointAndSignatureWordsInAnyCase) {
  EXPECT_EQ(endpoint_error_code("No ENDPOINT configured"), kNoEndpoint);
  EXPECT_EQ(endpoint_error_code("ÉNDPOINT"), kCheckFailed);  // another word
  EXPECT_EQ(endpoint_error_code("network time-out"), kCheckFailed);
  EXPECT_EQ(download_error_code(false, "bad SiGnAtUrE"), kInvalidSignature);
  EXPECT_EQ(download_error_code(true, "bad SiGnAtUrE"), kInvalidSignature);
  EXPECT_EQ(download_error_code(true, "input-output error"), kInstallFailed);
  EXPECT_EQ(download_error_code(false, "input-output error"), kDownloadFailed);
}

}  // namespace
}  // namespace velto::updater
