// cargo's and the compiler's JSON messages, read by the tests' one JSON reader
// (tests/support/json.rs) through tests/tools/json_fields.rs, which writes each message as
// lines `path = value`.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cpp/rustc_oracle.h"

namespace zindle::native::testing {

// One JSON message: its values by path (`spans[0].line_start`), as written by the tool:
// strings quoted and escaped, numbers, `true`, `false`, `null`, `[]`, `{}`.
struct JsonRecord {
  std::map<std::string, std::string, std::less<>> fields;

  bool has(std::string_view path) const { return fields.find(path) != fields.end(); }
  // A string value without its quotes and escapes; empty for anything else.
  std::string text(std::string_view path) const {
    const auto found = fields.find(path);
    if (found == fields.end() || !found->second.starts_with('"')) return {};
    std::string out;
    const std::string& written = found->second;
    for (std::size_t i = 1; i + 1 < written.size(); ++i) {
      if (written[i] != '\\' || i + 2 >= written.size()) {
        out += written[i];
        continue;
      }
      const char escaped = written[++i];
      out += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
    }
    return out;
  }
  long integer(std::string_view path) const {
    const auto found = fields.find(path);
    if (found == fields.end()) return -1;
    char* end = nullptr;
    const long value = std::strtol(found->second.c_str(), &end, 10);
    return end != found->second.c_str() && *end == '\0' ? value : -1;
  }
  bool flag(std::string_view path) const {
    const auto found = fields.find(path);
    return found != fields.end() && found->second == "true";
  }
};

// A file of its own in the temporary directory, removed with this object.
class ScratchFile {
 public:
  ScratchFile() {
    std::string name = (std::filesystem::temp_directory_path() / "zindle-json-XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd >= 0) {
      close(fd);
      path_ = name;
    }
  }
  ~ScratchFile() {
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The records of JSON lines (other lines are skipped); none when the tool cannot run.
inline std::vector<JsonRecord> read_json_lines(const std::string& lines) {
  const ScratchFile in;
  const ScratchFile out;
  if (in.path().empty() || out.path().empty()) return {};
  {
    std::FILE* file = std::fopen(in.path().c_str(), "wb");
    if (file == nullptr) return {};
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fclose(file);
  }
  const std::string command = shell_quote(ZINDLE_JSON_FIELDS) + " <" +
                              shell_quote(in.path().string()) + " >" +
                              shell_quote(out.path().string());
  if (std::system(command.c_str()) != 0) return {};
  const std::string flat = read_file(out.path());
  std::vector<JsonRecord> records(1);
  std::size_t at = 0;
  while (at < flat.size()) {
    std::size_t end = flat.find('\n', at);
    if (end == std::string::npos) end = flat.size();
    const std::string_view line(flat.data() + at, end - at);
    at = end + 1;
    if (line.empty()) {
      records.emplace_back();
      continue;
    }
    const std::size_t equals = line.find(" = ");
    if (equals == line.npos) continue;
    records.back().fields.emplace(std::string(line.substr(0, equals)),
                                  std::string(line.substr(equals + 3)));
  }
  records.pop_back();  // after the last record's empty line
  return records;
}

}  // namespace zindle::native::testing
