#include "shell/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

namespace {

using shell::SingleInstance;
using namespace std::chrono_literals;

// Runs the second launch's hand-over on a thread of its own while the main
// loop serves the first instance, as two processes would.
bool handOverWhileServing(SingleInstance& second) {
  std::atomic<bool> done = false;
  bool answered = false;
  std::thread launch([&] {
    answered = second.handOver(3s);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  launch.join();
  return answered;
}

TEST(SingleInstance, ASecondLaunchHandsOverToTheFirst) {
  QTemporaryDir dir;
  SingleInstance first(dir.path(), "org.thrummer.Test");
  ASSERT_TRUE(first.problem().isEmpty()) << first.problem().toStdString();
  ASSERT_EQ(first.role(), SingleInstance::Role::primary);
  int handOvers = 0;
  first.setOnHandOver([&] { ++handOvers; });

  SingleInstance second(dir.path(), "org.thrummer.Test");
  ASSERT_EQ(second.role(), SingleInstance::Role::secondary);
  EXPECT_TRUE(handOverWhileServing(second));
  EXPECT_EQ(handOvers, 1);
  EXPECT_TRUE(handOverWhileServing(second));
  EXPECT_EQ(handOvers, 2);
}

TEST(SingleInstance, TheLockEndsWithItsHolder) {
  QTemporaryDir dir;
  {
    SingleInstance first(dir.path(), "org.thrummer.Test");
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);
  }
  // A crashed run leaves its socket file behind; the next run takes over.
  QFile stale(dir.path() + "/org.thrummer.Test.socket");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance next(dir.path(), "org.thrummer.Test");
  EXPECT_EQ(next.role(), SingleInstance::Role::primary);
  EXPECT_TRUE(next.problem().isEmpty()) << next.problem().toStdString();
  int handOvers = 0;
  next.setOnHandOver([&] { ++handOvers; });
  SingleInstance later(dir.path(), "org.thrummer.Test");
  EXPECT_TRUE(handOverWhileServing(later));
  EXPECT_EQ(handOvers, 1);
}

TEST(SingleInstance, AnUnusableDirectoryRunsAloneAndSaysWhy) {
  SingleInstance alone("/proc/no-such-dir/for-thrummer", "org.thrummer.Test");
  EXPECT_EQ(alone.role(), SingleInstance::Role::primary);
  EXPECT_FALSE(alone.problem().isEmpty());
}

TEST(SingleInstance, AHandOverWithNobodyListeningGivesUp) {
  QTemporaryDir dir;
  SingleInstance first(dir.path(), "org.thrummer.Test");
  // Not a second instance: there is nobody to hand over to.
  EXPECT_FALSE(first.handOver(100ms));
}

}  // namespace

namespace {

// The fallback directory sits in a shared temporary folder: one that others
// can enter, or that is a link, is not used for the lock and the socket.
TEST(SingleInstance, RefusesADirectoryOthersCanReach) {
  QTemporaryDir parent;
  const QString open = parent.path() + "/open";
  ASSERT_TRUE(QDir().mkdir(open));
  QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
  const QString link = parent.path() + "/link";
  const QString closed = parent.path() + "/closed";
  ASSERT_TRUE(QDir().mkdir(closed));
  ASSERT_TRUE(QFile::link(closed, link));

  for (const QString& directory : {open, link}) {
    SingleInstance instance(directory, "org.thrummer.Test");
    EXPECT_FALSE(instance.problem().isEmpty()) << directory.toStdString();
    EXPECT_FALSE(QFile::exists(directory + "/org.thrummer.Test.socket"));
  }
}

}  // namespace
