// Reading what the JSON-lines log really wrote: the files of a log folder and their lines, parsed
// with their key order kept so that tests can check it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::testing {

// The names of the entries in `dir`, sorted.
inline std::vector<std::string> entry_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The raw lines of a file, without their "\n"; a last line without one is kept as it is, so a torn
// line shows up as a parse failure.
inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Every line of the file parsed as JSON, keys in the order written. Throws on a line that is not JSON.
inline std::vector<nlohmann::ordered_json> parse_lines(const std::filesystem::path& file) {
  std::vector<nlohmann::ordered_json> parsed;
  for (const std::string& line : read_lines(file)) {
    parsed.push_back(nlohmann::ordered_json::parse(line));
  }
  return parsed;
}

}  // namespace velto::testing
