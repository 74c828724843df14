// The window's tests on the offscreen platform, each feature's test object in turn. Runs are
// recorded under a temporary XDG_DATA_HOME, and settings kept there too, never in the operator's
// own.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/ui/window_support.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir dataHome;
  if (!dataHome.isValid()) {
    return 1;
  }
  qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
  // The window's settings (quick replies) too.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dataHome.path());
  using namespace wick::ui::window_test;
  int failed = 0;
  for (auto make :
       {NewConnectTests, NewRunTests, NewQuestionTests, NewLayoutTests, NewShiftTests}) {
    std::unique_ptr<QObject> tests(make());
    failed += QTest::qExec(tests.get(), argc, argv) != 0 ? 1 : 0;
  }
  return failed;
}
