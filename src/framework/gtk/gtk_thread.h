// The one way onto the GTK thread. GTK and WebKit objects may be touched only on the thread that
// runs the event loop; every other thread hands its window and page work over through here.
#pragma once

#include <functional>

namespace velto::framework::gtk {

// Records the calling thread as the GTK thread; done once, by WebHost::create.
void adopt_gtk_thread();

// True on the thread that runs the event loop.
bool on_gtk_thread();

// False once the event loop has ended for good: work handed over after that would never run.
bool gtk_loop_open();

// Runs `work` on the GTK thread: at once when called there, otherwise queued behind the work that
// other threads queued before it (so events sent from one thread arrive in order). Work queued after
// the loop ended is dropped.
void run_on_gtk_thread(std::move_only_function<void()> work);

// Runs `work` on the GTK thread and waits for it; false (and `work` not run) once the loop ended.
bool call_on_gtk_thread(std::move_only_function<void()> work);

namespace detail {
// Ends the hand-over (the loop has stopped) and runs what is still queued.
void close_gtk_loop();
}

}  // namespace velto::framework::gtk
