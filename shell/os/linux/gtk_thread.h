// The GTK thread: GTK is set up once, on the thread that runs the window.
#pragma once
#include <functional>

namespace sorvek::os {

// Initialises GTK on the calling thread, which becomes the GTK thread; false
// when there is no display. Later calls give the first answer.
bool gtkReady();
// Runs fn on the GTK thread: directly when called there, otherwise handed to
// its main loop, waiting until fn has returned.
void runOnGtkThreadAndWait(const std::function<void()>& fn);

}  // namespace sorvek::os
