// The program: start-up, the event loop on the main thread, and the exit. Main thread.
#pragma once

namespace shell {

// Sets up logging, the add-ons, the window and the tray, runs the event loop and ends the
// process with the loop's exit code. Returns only in theory.
int run(int argc, char** argv);

}  // namespace shell
