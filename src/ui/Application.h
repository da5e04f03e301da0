#pragma once

namespace qxt {

// What the program sets on its application object before any window exists.
// The application title captions the message boxes; it is deliberately no
// display name, which Qt would append to every window caption on X11. Call it
// on the thread that runs the window.
void initialiseApplication();

} // namespace qxt
