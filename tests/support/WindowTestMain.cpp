#include <QApplication>
#include <gmock/gmock.h>

// One QApplication for every test of a window binary: the windows need
// widgets, and the HID layer hands reports to the UI thread through its loop.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QXT_BT_ISP"));
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
