// A fresh folder under the system's temporary directory, removed with everything in it when the
// fixture goes out of scope. Tests that touch files work inside one, never in the source tree.
#pragma once

#include <filesystem>

namespace velto::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

}  // namespace velto::testing
