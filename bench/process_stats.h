// What the benchmarks that drive the real program read of its processes in /proc: the program
// and every process below it (WebKit's web and network processes), their memory by kind of mapping,
// and the CPU time each has spent.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velto::bench {

// The process and every process below it (the web and network processes of WebKit).
inline std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may hold spaces: the fields after it start at the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

struct ProcessMemory {
  std::string name;
  double pss_mb = 0;
  double private_mb = 0;  // pages no other process maps: what the process alone costs
  // Proportional set size by kind of mapping: "libraries" (code and data of shared objects and of
  // the program), "heap" (the C library's main arena), "anonymous" (other arenas, the JavaScript
  // heap, thread stacks), "shared" (shared memory: buffers between the processes), "other files".
  std::map<std::string, double> kinds;
};

inline std::string kind_of_mapping(const std::string& name) {
  if (name.empty()) return "anonymous";
  if (name == "[heap]") return "heap";
  if (name.starts_with("[stack")) return "anonymous";
  if (name.starts_with("/memfd:") || name.starts_with("/dev/shm") || name.starts_with("/SYSV")) return "shared";
  if (name.starts_with("[")) return "other files";
  if (name.find(".so") != std::string::npos || ::access(name.c_str(), X_OK) == 0) return "libraries";
  return "other files";
}

inline std::vector<ProcessMemory> memory_of(pid_t root) {
  std::vector<ProcessMemory> found;
  for (pid_t pid : process_tree(root)) {
    ProcessMemory memory;
    memory.name = process_name(pid);
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, kind = "anonymous";
    while (std::getline(smaps, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key.find('-') != std::string::npos && key.back() != ':') {
        // A mapping's header: range, permissions, offset, device, inode, then the name if any.
        std::string skip, name;
        for (int i = 0; i < 4; ++i) fields >> skip;
        std::getline(fields >> std::ws, name);
        kind = kind_of_mapping(name);
        continue;
      }
      long kb = 0;
      if (key == "Pss:" && fields >> kb) {
        memory.pss_mb += static_cast<double>(kb) / 1024.0;
        memory.kinds[kind] += static_cast<double>(kb) / 1024.0;
      } else if ((key == "Private_Clean:" || key == "Private_Dirty:") && fields >> kb) {
        memory.private_mb += static_cast<double>(kb) / 1024.0;
      }
    }
    found.push_back(memory);
  }
  return found;
}

// CPU time (user + system) that one process has spent so far, in ms; 0 once it is gone.
inline double process_cpu_ms(pid_t pid) {
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // After the command name: state is field 3, utime and stime are fields 14 and 15.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; index <= 15 && rest >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) * tick_ms;
}

// The same for the process and every process below it.
inline double cpu_ms_of(pid_t root) {
  double total = 0;
  for (pid_t pid : process_tree(root)) total += process_cpu_ms(pid);
  return total;
}

// The CPU time of each process of the tree, by process id.
inline std::map<pid_t, double> cpu_ms_by_process(pid_t root) {
  std::map<pid_t, double> found;
  for (pid_t pid : process_tree(root)) found[pid] = process_cpu_ms(pid);
  return found;
}

inline void print_load(const char* label) {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) std::printf("%s%.2f %.2f %.2f\n", label, load[0], load[1], load[2]);
}

}  // namespace velto::bench
