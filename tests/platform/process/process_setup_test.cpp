// The file services the run uses while the details file is kept for the
// invoking user (as root on another user's board): every answer of the
// services below comes through, the ones with a default answer included.

#include <gtest/gtest.h>

#include <string>

#include "platform/files/file_services.h"
#include "platform/process/process_setup.h"
#include "platform/testing/file_temp_dir.h"

namespace quorvane::platform {
namespace {

TEST(KeptOutput, TheServicesBelowAnswerEveryQueryWithTheirOwnAnswer) {
  testing::TempDir board;
  board.make_directory("mwork");
  board.write("mwork/users.sup", "records");
  FileServices& real = file_services();
  real.set_home_directory(board.path());
  const std::string dos_path = board.path() + "\\MWORK\\USERS.SUP";
  const std::string host_name = real.host_name(dos_path);
  ASSERT_EQ(host_name, board.host("mwork/users.sup")) << "fixture broken";

  BoardOwner owner;
  owner.other_user = true;  // root on another user's board; no id is changed here
  std::string failure;
  ASSERT_TRUE(keep_next_output_for_invoker(owner, failure)) << failure;
  FileServices& kept = file_services();
  ASSERT_NE(&kept, &real) << "no services kept for the invoker";

  // The name as the user finds it on a board copied in lower case.
  EXPECT_EQ(kept.host_name(dos_path), host_name);
  // The old file whose cache a run lets go of as it writes the new one.
  const int replaced = kept.open_replaced(host_name);
  EXPECT_GE(replaced, 0);
  if (replaced >= 0) kept.close(replaced);
  // A check reads from several threads through them as it would without.
  EXPECT_TRUE(real.reads_from_several_threads()) << "fixture broken";
  EXPECT_TRUE(kept.reads_from_several_threads());
}

}  // namespace
}  // namespace quorvane::platform
