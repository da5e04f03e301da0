#include <QCoreApplication>
#include <gmock/gmock.h>

// Qt Core only, as the command line itself: a test that needs Widgets fails to link.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
