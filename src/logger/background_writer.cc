#include "logger/background_writer.h"

#include <pthread.h>

#include <algorithm>

namespace velto::logger {

bool LineQueue::try_push(std::string text, TimePoint when) {
  std::size_t size = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || lines_.size() >= capacity_) {
      return false;
    }
    lines_.push_back(QueuedLine{std::move(text), when});
    ++queued_total_;
    size = lines_.size();
  }
  // The first line wakes an idle writer; then the writer gathers for a period, and only a burst that
  // fills a batch wakes it early. A wake-up is a system call, so most callers make none.
  if (size == 1 || size == kWakeBatch) {
    ready_.notify_one();
  }
  return true;
}

bool LineQueue::take_all(std::vector<QueuedLine>& out) {
  out.clear();
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !lines_.empty(); });
  ready_.wait_for(lock, kWriterPeriod, [this] {
    return closed_ || lines_.size() >= kWakeBatch || flush_wanted_ > taken_total_;
  });
  if (lines_.empty()) {
    return false;
  }
  taken_total_ += lines_.size();
  out.swap(lines_);
  return true;
}

void LineQueue::mark_written() {
  {
    std::lock_guard lock(mutex_);
    written_total_ = taken_total_;
  }
  written_.notify_all();
}

void LineQueue::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = queued_total_;
  if (wanted <= written_total_) return;
  flush_wanted_ = std::max(flush_wanted_, wanted);
  ready_.notify_one();
  // A closed queue is still drained by its writer, so the wait ends either way.
  written_.wait(lock, [&] { return written_total_ >= wanted; });
}

void LineQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

WriterGuard::WriterGuard(std::unique_ptr<LineSink> sink, std::size_t capacity)
    : queue_(std::make_shared<LineQueue>(capacity)) {
  thread_ = std::jthread([queue = queue_, sink = std::move(sink)] {
    pthread_setname_np(pthread_self(), "log-writer");
    std::vector<QueuedLine> batch;
    while (queue->take_all(batch)) {
      for (const QueuedLine& line : batch) {
        sink->write(line.text, line.when);
      }
      sink->flush();
      queue->mark_written();
    }
  });
}

WriterGuard::~WriterGuard() {
  if (queue_) {
    queue_->close();
  }
  // The jthread joins here, after the writer has drained the queue.
}

}  // namespace velto::logger
