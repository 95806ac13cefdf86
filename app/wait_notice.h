#pragma once
// What the person in front of the run is shown while it waits for a file or
// a record that another program holds (up to a minute each):
//   - before the wait begins, everything the run wrote is out: the screen is
//     on the terminal and the transcript flushed (a log followed with
//     `tail -f` shows the run up to the wait);
//   - once the wait has lasted a second, a terminal shows it on its bottom
//     row, "Waiting for USERS.SUP, record 60, held by another program: 12 s
//     of 60", updated each second and taken away when the wait ends; without
//     a terminal the same line goes once per wait to the error stream.

#include <cstdio>
#include <string>

#include "sharedio/wait_observer.h"

namespace quorvane::app {

// The notice for a wait, with its seconds waited so far.
std::string wait_notice_text(const sharedio::HeldWait& wait);

class WaitNotice : public sharedio::WaitObserver {
 public:
  // Neither stream is owned; transcript is flushed before every wait.
  WaitNotice(std::FILE* transcript, std::FILE* errors) : transcript_(transcript), errors_(errors) {}

  void wait_begins(const sharedio::HeldWait& wait) override;
  void wait_goes_on(const sharedio::HeldWait& wait) override;
  void wait_ends(const sharedio::HeldWait& wait) override;

 private:
  std::FILE* transcript_;
  std::FILE* errors_;
  bool said_ = false;  // this wait was told (on the screen or the error stream)
};

}  // namespace quorvane::app
