#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[]) {
    // ctest sets the platform too; this covers running the binary by hand
    // and the test listing at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
