#pragma once
// The quick commands: "quick-commands.json" in the data folder, a JSON object whose member
// `commands` is an array of records {id, name, command, group?}. Members this program does not
// know, of the file and of each record, are kept when it writes. The file is replaced atomically
// and never written over when it cannot be read as such.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/result.h"

namespace tarvel {

class QuickCommandStore {
 public:
  explicit QuickCommandStore(const std::filesystem::path& data_folder);

  // The commands in stored order as {id, name, command, group?}; [] when there is no file.
  Result<nlohmann::ordered_json> list() const;
  // Adds `command` ({name, command, group?} without id: a new one with a fresh id), or replaces the
  // name, command and group of the stored one with its id (adding it when none has that id). Answers
  // the record as stored.
  Result<nlohmann::ordered_json> save(const nlohmann::json& command);
  // Removes the command with `id`; an unknown id is no error.
  Status remove(const std::string& id);

 private:
  struct Contents;
  Result<Contents> read() const;
  Status write(const Contents& contents) const;

  std::filesystem::path file_;
};

}  // namespace tarvel
