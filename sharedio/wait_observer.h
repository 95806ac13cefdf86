#pragma once
// Who hears of the shared-file layer's waits for a file or a record that
// another program holds. The layer itself prints nothing; the run installs an
// observer that shows the wait to the person in front of it (and makes sure
// that all the run has said so far is out before the first wait).
//
// One wait is one refused open or lock together with its retries: it begins
// at the first refusal, goes on at each later one, and ends once the open or
// lock is granted, fails another way, or is given up after the last attempt.

#include <cstdint>
#include <string_view>

namespace quorvane::sharedio {

struct HeldWait {
  // The last component of the path as the caller spelled it ("USERS.SUP").
  std::string_view file;
  // The 1-based record whose lock is waited for (the region's offset over the
  // record size); 0 for an open and for a lock on the whole file.
  std::uint32_t record = 0;
  // Time spent waiting so far in this wait, and the most it can last.
  unsigned waited_ms = 0;
  unsigned longest_ms = 0;
};

class WaitObserver {
 public:
  WaitObserver() = default;
  WaitObserver(const WaitObserver&) = delete;
  WaitObserver& operator=(const WaitObserver&) = delete;
  virtual ~WaitObserver() = default;

  // Before the first wait (waited_ms 0).
  virtual void wait_begins(const HeldWait& wait) = 0;
  // Before each further wait: refused again after waited_ms.
  virtual void wait_goes_on(const HeldWait& wait) = 0;
  // After the last attempt of the wait, whatever its outcome.
  virtual void wait_ends(const HeldWait& wait) = 0;
};

// Installs the observer (not owned); nullptr: nobody is told.
void set_wait_observer(WaitObserver* observer);

}  // namespace quorvane::sharedio
