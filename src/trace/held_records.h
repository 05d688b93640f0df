// Holding back the trace records of one thread for a while: a record may name a file that another
// thread is still writing (a screen capture written beside the search in it), and neither the log
// nor the pages may see the name before the file is complete. trace_log.cc and trace_sink.cc send
// through here.
//
// Unlike the capture it waits for (screen::LookCaptures, a handle the run passes down), this stays a
// scope of the thread: the records it holds come from every writer the look's thread reaches (the
// run's steps, tools::invoke's "tool.invoke" and "tool.result", a tool's own call records, the
// trace sink), and they must leave in the one order they were sent across all of them.
#pragma once

#include <functional>
#include <vector>

namespace velto::trace {

// While one lives, every trace record its thread sends (to the log and to the pages) waits, in the
// order sent and with the time stamp of its sending, until release() or the end of the scope sends
// them all. Records of other threads go out as usual. Scopes nest: an inner one hands its records to
// the outer one.
class HeldRecords {
 public:
  HeldRecords();
  ~HeldRecords();
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;

  // Sends what is held; records sent later are held again until the next release or the end.
  void release();

 private:
  friend void hold(std::function<void()> send);

  std::vector<std::function<void()>> held_;
  HeldRecords* outer_;
};

// Whether the calling thread holds its records now; hold() keeps `send` for the release then. A
// sender asks first, so that a record sent at once is not copied.
bool holding_records();
void hold(std::function<void()> send);

}  // namespace velto::trace
