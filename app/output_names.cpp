#include "app/output_names.h"

#include <cstddef>
#include <vector>

#include "bbsdata/data_set.h"
#include "platform/files/file_services.h"
#include "platform/process/process_setup.h"

namespace quorvane::app {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_case(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = upper(c);
  return result;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "Mnnnn.PTR" and "Mnnnn.IDX", upper case: four digits, more for a
// conference number beyond 9999.
bool is_conference_file_name(const std::string& name) {
  if (name.size() < 9 || name[0] != 'M') return false;
  const std::size_t dot = name.size() - 4;
  for (std::size_t i = 1; i < dot; ++i) {
    if (!is_digit(name[i])) return false;
  }
  const std::string kind = name.substr(dot);
  return kind == ".PTR" || kind == ".IDX";
}

// A folder the board's lookup may take for one of its own.
struct BoardFolder {
  std::string path;   // relative to the home directory
  std::string label;  // how messages name a file in it
  bool work_folder;
};

// The home directory and every entry of it that is spelled MWORK in some
// case: more than the lookup takes when several spellings exist, never less.
std::vector<BoardFolder> board_folders() {
  std::vector<BoardFolder> folders = {{".", "", false}};
  for (const std::string& name : platform::directory_names(".")) {
    if (upper_case(name) == "MWORK") folders.push_back({name, "MWORK/", true});
  }
  return folders;
}

}  // namespace

bool is_board_file_name(const std::string& name, bool in_work_folder) {
  const std::string spelled = upper_case(name);
  if (!in_work_folder) return spelled == "SYSDAT1.DAT";
  // ".USERS.NEW.<process>.<n>": the scratch file a USERS.NEW is written to.
  return spelled == "MCONF.DAT" || spelled == "FAREA.DAT" || spelled == "ALIAS.IDX" ||
         spelled.rfind("USERS.", 0) == 0 || spelled.rfind(".USERS.", 0) == 0 || is_conference_file_name(spelled);
}

std::string board_file_named_by(const std::string& host_path) {
  std::string directory, name;
  platform::split_host_path(host_path, directory, name);
  const std::vector<BoardFolder> folders = board_folders();

  platform::FileIdentity place{};
  if (!name.empty() && platform::file_identity(directory, place)) {
    for (const BoardFolder& folder : folders) {
      platform::FileIdentity identity{};
      if (is_board_file_name(name, folder.work_folder) && platform::file_identity(folder.path, identity) &&
          identity == place) {
        return folder.label + upper_case(name);
      }
    }
  }

  platform::FileIdentity file{};
  if (!platform::file_identity(host_path, file)) return {};
  for (const BoardFolder& folder : folders) {
    for (const std::string& entry : platform::directory_names(folder.path)) {
      platform::FileIdentity identity{};
      if (is_board_file_name(entry, folder.work_folder) &&
          platform::file_identity(folder.path + "/" + entry, identity) && identity == file) {
        return folder.label + upper_case(entry);
      }
    }
  }
  return {};
}

std::string board_name(const std::string& dos_name) {
  const std::string& home = bbsdata::data_set.home_directory;
  const std::string host = platform::file_services().host_name(home + "\\" + dos_name);
  if (host.size() > home.size() + 1 && host.compare(0, home.size(), home) == 0 &&
      (host[home.size()] == '/' || host[home.size()] == '\\')) {
    return host.substr(home.size() + 1);
  }
  return host;
}

std::string file_part(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

}  // namespace quorvane::app
