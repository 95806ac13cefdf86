#include "app/user_check.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "app/report_line.h"
#include "app/run_summary.h"
#include "bbsdata/memory_failure.h"
#include "platform/pc/pc.h"

namespace quorvane::app {

UserCheck::UserCheck(const Run& run) : run_(run) {
  try {
    if (run.details != nullptr) found_.resize(run.check.record_bytes());
  } catch (const std::bad_alloc&) {
    bbsdata::fail_out_of_memory();
  }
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
  // A run that only gives verdicts (check only) needs no record after its
  // verdict: the supplement records are read in small pieces, each looked
  // at right after its read while its bytes are still in the core's cache,
  // instead of read into the batch's megabyte and gone over a second time
  // from memory; and by up to eight threads at once, which move and look at
  // the file several times as fast as one. The thread that reads a piece also
  // writes its users' report lines, so that this thread only joins them in
  // order. The verdicts of the batch's users whose records came in pieces
  // are then known when it comes (the others stay unknown), and each piece's
  // lines are kept at its first user; the records read one by one (a batch
  // a node holds) are checked and reported here as before.
  constexpr std::uint8_t unknown = 2;
  std::vector<std::uint8_t> verdicts;
  std::vector<std::string> piece_lines;
  const bool look_as_read = !run.repairs && run.details == nullptr && run.check.record_bytes() > 0;
  if (look_as_read) {
    batches.look_at_supplements([&run, &batches, &verdicts, &piece_lines](const std::uint8_t* records,
                                                                          std::size_t first, std::size_t count) {
      const std::size_t size = run.check.record_bytes();
      std::string& text = piece_lines[first];
      for (std::size_t i = 0; i < count; ++i) {
        const bool corrupted = run.check.corrupted(records + i * size);
        verdicts[first + i] = corrupted ? 1 : 0;
        append_report_line(text, batches.user_name(static_cast<int>(first + i)), corrupted);
      }
    });
    try {
      verdicts.assign(static_cast<std::size_t>(batches.users_per_batch()), unknown);
      piece_lines.resize(verdicts.size());
      // Room for a batch's report at once: a text that grew past a few
      // pages would be moved, and memory given back while the reading
      // threads run costs a flush on every core they run on.
      lines.reserve(verdicts.size() * 64);
    } catch (const std::bad_alloc&) {
      bbsdata::fail_out_of_memory();
    }
  }
  // What the screen shows is drawn before each read, which may block (slow
  // storage): the report of the batch before is on the terminal while the
  // run waits, not only when the next one comes. A terminal draws there only
  // when its drawing policy would (at most about 30 times a second), so a
  // fast board is not slowed by a draw per batch; a slow read is more than a
  // draw interval, so the read after it is drawn before. A record held by a
  // node is drawn before its wait by the wait notice.
  for (;;) {
    platform::pc().present_when_due();
    if (look_as_read) {
      std::fill(verdicts.begin(), verdicts.end(), unknown);
      for (std::string& text : piece_lines) text.clear();
    }
    if (!batches.next()) break;
    lines.clear();
    for (int i = 0; i < batches.count(); ++i) {
      const auto user = static_cast<std::int16_t>(batches.first_user() + i);
      const auto at = static_cast<std::size_t>(i);
      if (look_as_read && verdicts[at] != unknown) {
        const bool corrupted = verdicts[at] != 0;
        lines += piece_lines[at];  // the lines of the piece that begins here, if one does
        run_summary().note_user(user, corrupted);
        any_corrupted = any_corrupted || corrupted;
        continue;
      }
      const std::string_view name = batches.user_name(i);
      const bool corrupted = user_check.check(user, name, batches.supplement(i));
      UserCheck::report(user, name, corrupted, lines);
      any_corrupted = any_corrupted || corrupted;
    }
    checked(lines);
  }
  // The look refers to this function's locals: it goes now, the reading
  // threads only with the batches (a run that ends here does not wait for
  // them).
  if (look_as_read) batches.stop_looking();
  return any_corrupted;
}

}  // namespace quorvane::app
