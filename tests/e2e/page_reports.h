// What a test script on a page reported: console lines "<tag> <JSON>" that the program echoes as
// "CONSOLE LOG <tag> <JSON>" (VELTO_PAGE_CONSOLE=1), read back as JSON values, oldest first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::testing {

inline std::vector<nlohmann::json> page_reports(const std::string& output, std::string_view tag) {
  std::vector<nlohmann::json> found;
  const std::string prefix = "CONSOLE LOG " + std::string(tag) + " ";
  for (std::size_t start = 0; (start = output.find(prefix, start)) != std::string::npos;) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) break;
    auto value = nlohmann::json::parse(output.substr(start + prefix.size(), end - start - prefix.size()), nullptr, false);
    if (!value.is_discarded()) found.push_back(value);
    start = end;
  }
  return found;
}

// The value under `key` of the newest report that holds it; null when none does.
inline nlohmann::json newest_page_report(const std::string& output, std::string_view tag, const std::string& key) {
  nlohmann::json found;
  for (const auto& report : page_reports(output, tag)) {
    if (report.is_object() && report.contains(key)) found = report[key];
  }
  return found;
}

}  // namespace velto::testing
