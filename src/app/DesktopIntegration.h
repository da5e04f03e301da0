#pragma once

namespace qxt {

// What makes the windows at home on a Linux desktop, set before any window
// exists: the icon for the title bar and the task switcher, the desktop entry
// the window belongs to, and Qt's own texts (OK, Yes, No, the file dialog)
// in Chinese like the rest of the tool.
void installDesktopIntegration();

} // namespace qxt
