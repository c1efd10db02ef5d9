// The GTK thread: GTK is set up once, on the thread that runs the window,
// and every GTK and WebKit call runs there, before the window's loop starts
// and after it has ended included.
#pragma once
#include <functional>

namespace sorvek::os {

// Initialises GTK on the calling thread, which becomes the GTK thread; false
// when there is no display. Later calls give the first answer.
bool gtkReady();
// True on the GTK thread.
bool onGtkThread();
// Queues fn for the GTK thread's main loop and returns at once; any thread.
// It runs only when that thread turns its loop, never on the caller's
// thread (even while no loop runs): work handed over before the window's
// loop starts waits for it, and work handed over after it ended never runs.
void postToGtkThread(std::function<void()> fn);
// Calls fn and swallows anything it throws: for the bodies of C callbacks,
// which no exception may cross.
void guarded(const std::function<void()>& fn) noexcept;

}  // namespace sorvek::os
