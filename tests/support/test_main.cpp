// Test programs run on a Qt application (offscreen) so event-loop, network and view code
// runs as in the player.

#include <gtest/gtest.h>
#include <QApplication>

#ifdef _WIN32
#include <cstdlib>
#include <ctime>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Wine takes the system's zone from the host's TZ and passes the variable on, but the C
    // runtime cannot read a zone name: the system's zone must rule.
    ::_putenv_s("TZ", "");
    ::_tzset();
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
