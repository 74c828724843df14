// The window's tests on the offscreen platform, each feature's test object in turn. Runs are
// recorded under a temporary XDG_DATA_HOME, never in the operator's own.
#include <QApplication>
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
  using namespace wick::ui::window_test;
  int failed = 0;
  for (auto make : {NewConnectTests, NewRunTests, NewQuestionTests, NewLayoutTests}) {
    std::unique_ptr<QObject> tests(make());
    failed += QTest::qExec(tests.get(), argc, argv) != 0 ? 1 : 0;
  }
  return failed;
}
