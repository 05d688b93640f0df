/*
 * Hands closures from other threads to the thread that called adopt_gtk_thread, as one-shot
 * sources on GLib's default main context. Both entry points run the work directly when already on
 * that thread; call_on_gtk_thread builds on run_on_gtk_thread and adds a promise to wait on. An
 * atomic flag, opened on adoption and cleared by close_gtk_loop, decides whether new work is still
 * queued.
 */
#include "framework/gtk/gtk_thread.h"

#include <glib.h>

#include <atomic>
#include <future>
#include <thread>

namespace velto::framework::gtk {
namespace {

std::atomic<std::thread::id> g_gtk_thread{};
std::atomic<bool> g_loop_open{false};

gboolean run_once(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, so the closure is freed whether it ran or not.
void destroy_work(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

void adopt_gtk_thread() {
  g_gtk_thread.store(std::this_thread::get_id());
  g_loop_open.store(true);
}

bool on_gtk_thread() { return g_gtk_thread.load() == std::this_thread::get_id(); }

bool gtk_loop_open() { return g_loop_open.load(); }

void run_on_gtk_thread(std::move_only_function<void()> work) {
  if (on_gtk_thread()) {
    work();
    return;
  }
  if (!g_loop_open.load()) return;
  auto* heap = new std::move_only_function<void()>(std::move(work));
  // An idle source at default priority: sources of one priority run in the order they were added.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, heap, destroy_work);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool call_on_gtk_thread(std::move_only_function<void()> work) {
  // Queuing and then waiting here would deadlock, since this is the thread that runs the queue.
  if (on_gtk_thread()) {
    work();
    return true;
  }
  if (!g_loop_open.load()) return false;
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  // Runs the work, or reports that it never ran when the loop drops it.
  struct Job {
    std::move_only_function<void()> work;
    std::shared_ptr<std::promise<bool>> done;
    bool ran = false;
    ~Job() {
      if (!ran) done->set_value(false);
    }
  };
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->done = done;
  run_on_gtk_thread([job] {
    job->work();
    job->ran = true;
    job->done->set_value(true);
  });
  // Leaves the queued closure as the only owner: if it is dropped unrun, ~Job answers false and
  // the wait below ends.
  job.reset();
  return result.get();
}

namespace detail {
void close_gtk_loop() {
  g_loop_open.store(false);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}
}  // namespace detail

}  // namespace velto::framework::gtk
