// The non-blocking side of the log: callers put finished lines into a bounded queue and one writer
// thread appends them to a LineSink, so no logging call ever waits for the disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/line_sink.h"
#include "logger/timestamp.h"

namespace velto::logger {

inline constexpr std::size_t kLogQueueCapacity = 128000;

// Once a line is queued, the writer gathers for this long before writing (sooner when this many
// lines wait, or the writer is stopping). A process that ends without dropping the writer guard
// loses at most the lines of one period.
inline constexpr std::chrono::milliseconds kWriterPeriod{20};
inline constexpr std::size_t kWakeBatch = 1024;

struct QueuedLine {
  std::string text;
  TimePoint when;
};

// The queue between logging threads and the writer thread. Its lock is held only to move lines in
// or out, never while writing.
class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues a whole line. Returns false, dropping the line, when the queue is full or closed.
  bool try_push(std::string text, TimePoint when);

  // Writer side: sleeps while the queue is empty, then gathers lines for a period (less when a batch
  // is full or the queue closes) and swaps them all into `out`. Returns false once the queue is
  // closed and empty.
  bool take_all(std::vector<QueuedLine>& out);

  // Refuses further lines; lines already queued are still taken.
  void close();

  // Writer side: the lines of the last take_all are in the sink and flushed.
  void mark_written();

  // Returns once every line queued before the call is written and flushed, without waiting out the
  // writer's gathering period (a barrier for tests and for an orderly end). Returns at once when
  // the queue is closed and empty.
  void flush();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable written_;
  std::vector<QueuedLine> lines_;
  std::size_t capacity_;
  bool closed_ = false;
  std::uint64_t queued_total_ = 0;   // lines ever queued
  std::uint64_t taken_total_ = 0;    // lines ever handed to the writer
  std::uint64_t written_total_ = 0;  // lines ever written and flushed
  std::uint64_t flush_wanted_ = 0;   // the queued_total_ a waiting flush() needs written
};

// Owns the writer thread. While it lives, queued lines reach the sink; destroying it writes the lines
// still queued, flushes the sink and stops the thread.
class WriterGuard {
 public:
  explicit WriterGuard(std::unique_ptr<LineSink> sink, std::size_t capacity = kLogQueueCapacity);
  ~WriterGuard();
  WriterGuard(WriterGuard&&) = default;
  WriterGuard& operator=(WriterGuard&&) = default;

  const std::shared_ptr<LineQueue>& queue() const { return queue_; }

  // Returns once every line queued so far is in the sink and flushed.
  void flush() const {
    if (queue_) queue_->flush();
  }

 private:
  std::shared_ptr<LineQueue> queue_;
  std::jthread thread_;
};

}  // namespace velto::logger
