// The transfers of an all-users run and nothing else: load the data set, read
// every conference record, then read the users and supplements in the run's
// batches (each batch of each file under one region lock, as the run reads
// them) and append each batch's supplements to MWORK/USERS.TRF in one write,
// in line. No check, no screen, no report, no second thread.
//
// Run in a board's home directory; prints nothing on success, exits 0.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bbsdata/access.h"
#include "bbsdata/data_set.h"
#include "bbsdata/user_batches.h"
#include "platform/files/file_services.h"
#include "platform/files/stream.h"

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
  pf::Stream* out = pf::stream_open(path.c_str(), "wb", 0);
  if (out == nullptr) return 1;
  bb::UserBatches batches;
  while (batches.next()) {
    const std::size_t bytes = batches.supplements_bytes();
    if (bytes > 0 && pf::stream_write(batches.supplements(), 1, bytes, out) != bytes) return 1;
  }
  bb::close_all_streams();
  return pf::stream_close(out) == 0 ? 0 : 1;
}
