#include "app/user_check.h"

#include <cstring>

#include "app/report_line.h"
#include "app/run_summary.h"

namespace quorvane::app {

UserCheck::UserCheck(const Run& run) : run_(run) {
  if (run.details != nullptr) found_.resize(run.check.record_bytes());
}

bool UserCheck::check(std::int16_t user, std::string_view name, std::uint8_t* supplement) {
  if (run_.details == nullptr) return run_.repairs ? run_.check.check(supplement) : run_.check.corrupted(supplement);
  if (!found_.empty()) std::memcpy(found_.data(), supplement, found_.size());
  const bool corrupted = run_.check.check(supplement);
  if (corrupted) {
    findings_.clear();
    append_findings(findings_, found_.data(), supplement, run_.check.bounds());
    run_.details->add(user, name, findings_);
  }
  return corrupted;
}

void UserCheck::report(std::int16_t user, std::string_view name, bool corrupted, std::string& lines) {
  append_report_line(lines, name, corrupted);
  run_summary().note_user(user, corrupted);
}

bool check_batches(const Run& run, bbsdata::UserBatches& batches,
                   const std::function<void(const std::string& lines)>& checked) {
  UserCheck user_check(run);
  bool any_corrupted = false;
  std::string lines;
  while (batches.next()) {
    lines.clear();
    for (int i = 0; i < batches.count(); ++i) {
      const auto user = static_cast<std::int16_t>(batches.first_user() + i);
      const std::string_view name = batches.user(i).user_name_view();
      const bool corrupted = user_check.check(user, name, batches.supplement(i));
      UserCheck::report(user, name, corrupted, lines);
      any_corrupted = any_corrupted || corrupted;
    }
    checked(lines);
  }
  return any_corrupted;
}

}  // namespace quorvane::app
