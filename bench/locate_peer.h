// The peer a Linux user would pick instead of a Find & Click attempt, PyAutoGUI's default
// locateOnScreen, run as locate_on_screen_peer.py on the screen as it is now (needs Debian's
// python3-pil and python3-opencv); and the load average to report beside it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velto::bench {

struct PeerTimes {
  std::vector<double> ms;  // each round, its own screenshot included
  int found = 0;           // rounds that found the template
};

inline PeerTimes run_locate_peer(const std::filesystem::path& template_file, int rounds) {
  PeerTimes peer;
  const std::string command = std::string("/usr/bin/python3 ") + VELTO_BENCH_DIR + "/locate_on_screen_peer.py '" +
                              template_file.string() + "' " + std::to_string(rounds) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return peer;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    double ms = 0;
    int found = 0;
    if (std::sscanf(line, "%lf %d", &ms, &found) == 2) {
      peer.ms.push_back(ms);
      peer.found += found;
    } else {
      std::fprintf(stderr, "peer: %s", line);
    }
  }
  pclose(pipe);
  return peer;
}

// "1.00 2.00 3.00": the load averages over 1, 5 and 15 minutes.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string a, b, c;
  file >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace velto::bench
