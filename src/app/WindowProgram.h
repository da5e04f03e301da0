#pragma once

#include <QString>

#include <memory>
#include <optional>

class QApplication;

namespace qxt {

// A program whose work is its window: the tool and the demo.
struct WindowProgram
{
    QString name;       // as it is called, "qxt-bt-isp"
    QString summary;    // the line under the usage in --help
    QString tryInstead; // the command line that needs no display
};

// What the program is asked before any window: --help (-h) and --version (-V)
// print their text and end it with status 0, with no display needed. Any
// other argument is left to Qt (-platform, -style, ...). nullopt when the
// window is to open.
std::optional<int> answerWithoutWindow(int argc, char** argv, const WindowProgram& program);

// The application object. Where Qt cannot reach a display, the program ends
// with status 1 and one line on standard error that says so and names the
// command line to try, instead of Qt's abort and its lines about plugins.
// What Qt says while the object is made is passed on once it stands.
std::unique_ptr<QApplication> makeWindowApplication(int& argc, char** argv,
                                                    const WindowProgram& program);

} // namespace qxt
