// The file services the run uses while the details file is kept for the
// invoking user (as root on another user's board): every answer of the
// services below comes through, the ones with a default answer included;
// and the helper process that keeps it outlives every ending signal of the
// run.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/file_services.h"
#include "platform/files/output_file.h"
#include "platform/process/process_setup.h"
#include "platform/process/run_endings.h"
#include "platform/testing/file_child_process.h"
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

// The process's children, as the kernel lists them for its one thread.
std::vector<pid_t> children() {
  std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  std::vector<pid_t> pids;
  for (pid_t pid = 0; list >> pid;) pids.push_back(pid);
  return pids;
}

// A signal that ends the run, sent to the helper alone (a stray kill, a
// timer it inherited), is the run's business: the helper neither ends nor
// runs the run's ending steps, and the run's output still gets its name.
TEST(KeptOutput, TheHelperOutlivesEveryEndingSignalOfTheRun) {
  std::vector<int> signals = {SIGTERM, SIGHUP, SIGUSR1, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU};
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMAX);
#endif
  for (const int signal_number : signals) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    testing::TempDir board;
    const std::string output = board.host("found.csv");
    testing::ChildProcess child([&](testing::ChildProcess&) {
      install_fatal_signal_path();
      BoardOwner owner;
      owner.other_user = true;  // no id is changed here
      std::string failure;
      if (!keep_next_output_for_invoker(owner, failure)) return 2;
      std::unique_ptr<OutputFile> file = OutputFile::begin(output, 0644, PathForm::host);
      if (file == nullptr) return 3;
      const std::vector<pid_t> helpers = children();
      if (helpers.size() != 1) return 4;
      if (::kill(helpers[0], signal_number) != 0) return 5;
      if (!file->write("1,2\n", 4) || !file->commit()) return 6;
      return 0;
    });
    const int status = child.wait();
    EXPECT_EQ(status, 0) << "2-5: fixture broken; 6: the output was lost with its helper";
    if (status == 0) {
      EXPECT_EQ(board.read("found.csv"), "1,2\n");
    }
  }
}

}  // namespace
}  // namespace quorvane::platform
