#include <QCoreApplication>
#include <gmock/gmock.h>

// Qt Core only: the layers below the windows are tested without a display
// server or Widgets, so a core test that reaches for a widget fails to build.
// The HID layer still hands reports over through this event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QXT_BT_ISP"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
