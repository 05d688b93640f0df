// A second, private X server without a window manager, for the tests of the paths that run when no
// window manager is present. Xvfb picks a free display and tells its number; the server is stopped
// when the fixture goes out of scope.
#pragma once

#include <sys/types.h>

#include <string>

namespace velto::testing {

class BareXServer {
 public:
  BareXServer(int width = 1280, int height = 720);
  ~BareXServer();
  BareXServer(const BareXServer&) = delete;
  BareXServer& operator=(const BareXServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace velto::testing
