#pragma once
// One user's check as every mode makes it: the supplement record checked
// and reset in place (app/supplement_check.h), the findings handed to the
// details report, the report line and the summary's note.

#include <cstdint>
#include <string>
#include <functional>
#include <string_view>
#include <vector>

#include "app/details_report.h"
#include "app/run.h"
#include "bbsdata/records.h"
#include "bbsdata/user_batches.h"

namespace quorvane::app {

class UserCheck {
 public:
  explicit UserCheck(const Run& run);

  // Checks user `user`'s supplement record in place (the run's record size;
  // a run that repairs nothing and reports no details leaves it as it is)
  // and gives the details report its findings; true when it was corrupted.
  // `name` is the user's name as the record holds it.
  bool check(std::int16_t user, std::string_view name, std::uint8_t* supplement);
  // Appends the user's report line to `lines` and notes the outcome for
  // the summary.
  static void report(std::int16_t user, std::string_view name, bool corrupted, std::string& lines);

 private:
  const Run& run_;
  std::vector<std::uint8_t> found_;  // the record as read, for the details
  std::vector<Finding> findings_;
};

// The batched walk of the users the batches hold: each batch's users
// checked in place, then `checked` called with the batch's report lines
// (the batch's records, repaired, are still the batches' current ones).
// True when any user was corrupted.
bool check_batches(const Run& run, bbsdata::UserBatches& batches,
                   const std::function<void(const std::string& lines)>& checked);

}  // namespace quorvane::app
