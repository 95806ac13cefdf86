// The transfers of an all-users run and nothing else: load the data set, read
// every conference record, then for each user read the user record and the
// supplement (each transfer under its own region lock, as the run makes them)
// and append the supplement to MWORK/USERS.TRF through the same buffered
// stream the run uses for USERS.NEW. No check, no screen, no report.
//
// Run in a board's home directory; prints nothing on success, exits 0.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "platform/file_services.h"
#include "platform/stream.h"

namespace {

namespace bb = quorvane::bbsdata;
namespace pf = quorvane::platform;

}  // namespace

int main() {
  bb::data_set.home_directory = pf::file_services().current_directory();
  if (bb::data_set.home_directory.empty()) return 1;
  bb::load_data_set();

  bb::open_conferences();
  for (int c = 1; c <= bb::data_set.conference_count; ++c) bb::read_conference(static_cast<std::int16_t>(c));
  pf::stream_close(bb::data_set.conference_stream);
  bb::data_set.conference_stream = nullptr;

  const std::string path = bb::data_set.home_directory + "\\MWORK\\USERS.TRF";
  pf::Stream* out = pf::stream_open(path.c_str(), "wb", 0, /*buffered=*/true);
  if (out == nullptr) return 1;
  const auto conferences = static_cast<std::size_t>(bb::data_set.conference_count);
  const auto areas = static_cast<std::size_t>(bb::data_set.file_area_count);
  for (int n = 1; n <= bb::data_set.user_count; ++n) {
    const auto user = static_cast<std::int16_t>(n);
    bb::read_user(user);
    bb::read_supplement(user);
    if (conferences > 0 &&
        pf::stream_write(bb::data_set.conference_states, bb::ConferenceState::size, conferences, out) != conferences) {
      return 1;
    }
    if (areas > 0 && pf::stream_write(bb::data_set.area_flags, bb::AreaFlag::size, areas, out) != areas) return 1;
  }
  bb::close_all_streams();
  return pf::stream_close(out) == 0 ? 0 : 1;
}
