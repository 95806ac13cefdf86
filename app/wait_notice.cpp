/*
 * Turns the callbacks of one wait into output: the first flushes what is pending, the repeated
 * ones show the notice, and the last removes it, with said_ carrying the state between them.
 */
#include "app/wait_notice.h"

#include "platform/pc/pc.h"

namespace quorvane::app {

std::string wait_notice_text(const sharedio::HeldWait& wait) {
  std::string text = "Waiting for " + std::string(wait.file);
  if (wait.record != 0) text += ", record " + std::to_string(wait.record);
  // Whole seconds, rounded down: 12999 ms waited of 60000 gives "12 s of 60".
  text += ", held by another program: " + std::to_string(wait.waited_ms / 1000) + " s of " +
          std::to_string(wait.longest_ms / 1000);
  return text;
}

void WaitNotice::wait_begins(const sharedio::HeldWait& /*wait*/) {
  said_ = false;
  if (transcript_ != nullptr) std::fflush(transcript_);
  platform::pc().present();
}

void WaitNotice::wait_goes_on(const sharedio::HeldWait& wait) {
  platform::Pc& pc = platform::pc();
  if (pc.is_terminal()) {
    pc.set_notice(wait_notice_text(wait));
    pc.present();
  } else if (!said_ && errors_ != nullptr) {
    std::fprintf(errors_, "%s\n", wait_notice_text(wait).c_str());
    std::fflush(errors_);
  }
  said_ = true;
}

void WaitNotice::wait_ends(const sharedio::HeldWait& /*wait*/) {
  platform::Pc& pc = platform::pc();
  // A wait that ended before wait_goes_on was called has set no notice, so there is nothing to
  // redraw.
  if (said_ && pc.is_terminal()) {
    pc.set_notice({});
    pc.present();
  }
  said_ = false;
}

}  // namespace quorvane::app
