// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/SingleInstance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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
  // The launch thread sets this and the main loop polls it, hence atomic. The plain bool beside it
  // is read only after join(), which puts the write before the read.
  std::atomic<bool> done = false;
  bool answered = false;
  // handOver() blocks its thread for up to 3 seconds, while the first instance answers from the
  // main thread's event loop. Called on the main thread it would keep that loop from running.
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
  // The directory is declared first, so it is removed only after the instances that use it are
  // gone.
  SingleInstance first(dir.path(), "org.thrummer.Test");
  ASSERT_TRUE(first.problem().isEmpty()) << first.problem().toStdString();
  ASSERT_EQ(first.role(), SingleInstance::Role::primary);
  int handOvers = 0;
  first.setOnHandOver([&] { ++handOvers; });

  SingleInstance second(dir.path(), "org.thrummer.Test");
  ASSERT_EQ(second.role(), SingleInstance::Role::secondary);
  EXPECT_TRUE(handOverWhileServing(second));
  EXPECT_EQ(handOvers, 1);
  // A second round shows that the first instance goes on listening after it has answered once.
  EXPECT_TRUE(handOverWhileServing(second));
  EXPECT_EQ(handOvers, 2);
}

TEST(SingleInstance, TheLockEndsWithItsHolder) {
  QTemporaryDir dir;
  {
    // The scope ends the holder's life, and with it the lock, before the next instance tries.
    SingleInstance first(dir.path(), "org.thrummer.Test");
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);
  }
  // A crashed run leaves its socket file behind; the next run takes over.
  QFile stale(dir.path() + "/org.thrummer.Test.socket");
  // An ordinary file at the socket's path is enough to stand in the way of a new socket.
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  SingleInstance next(dir.path(), "org.thrummer.Test");
  EXPECT_EQ(next.role(), SingleInstance::Role::primary);
  EXPECT_TRUE(next.problem().isEmpty()) << next.problem().toStdString();
  int handOvers = 0;
  next.setOnHandOver([&] { ++handOvers; });
  SingleInstance later(dir.path(), "org.thrummer.Test");
  // Being primary shows only that the lock was taken; an answered hand-over shows that the new
  // instance also listens in place of the stale file.
  EXPECT_TRUE(handOverWhileServing(later));
  EXPECT_EQ(handOvers, 1);
}

TEST(SingleInstance, AnUnusableDirectoryRunsAloneAndSaysWhy) {
  // Directories cannot be made under /proc, not even by root, so this fails whoever runs the test.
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
  // Set after mkdir() because the umask may strip bits from a new directory's mode.
  QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
  const QString link = parent.path() + "/link";
  const QString closed = parent.path() + "/closed";
  ASSERT_TRUE(QDir().mkdir(closed));
  ASSERT_TRUE(QFile::link(closed, link));

  for (const QString& directory : {open, link}) {
    SingleInstance instance(directory, "org.thrummer.Test");
    EXPECT_FALSE(instance.problem().isEmpty()) << directory.toStdString();
    // Reporting the problem is not enough: no socket may have been created there either.
    EXPECT_FALSE(QFile::exists(directory + "/org.thrummer.Test.socket"));
  }
}

TEST(SingleInstance, RequestsGetTheirRepliesInTurnUntilAnError) {
  QTemporaryDir dir;
  SingleInstance first(dir.path(), "org.thrummer.Test");
  QStringList seen;
  first.setOnRequest([&](const QString& line) -> QStringList {
    // The handler runs inside processEvents() on the main thread, and the list is read on that
    // same thread, so it needs no lock.
    seen << line;
    if (line == "status") return {"out enabled: true", "out boostPercent: 100", "ok"};
    if (line == "bad") return {"error 2 no such thing"};
    return {"ok"};
  });
  std::atomic<bool> done = false;
  SingleInstance::Exchange exchange;
  std::thread client([&] {
    // The error reply to "bad" ends the exchange, so the fourth request never reaches the handler:
    // three lines seen, three replies.
    exchange = SingleInstance::request(dir.path(), "org.thrummer.Test",
                                       {"on", "status", "bad", "never sent"}, 3s);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  client.join();
  EXPECT_EQ(exchange.outcome, SingleInstance::Exchange::Outcome::answered);
  EXPECT_EQ(seen, (QStringList{"on", "status", "bad"}));
  ASSERT_EQ(exchange.replies.size(), 3u);
  // One entry per request that was sent, holding all the lines of its reply up to and including
  // the closing one.
  EXPECT_EQ(exchange.replies[1], (QStringList{"out enabled: true", "out boostPercent: 100", "ok"}));
  EXPECT_EQ(exchange.replies[2], QStringList{"error 2 no such thing"});
}

TEST(SingleInstance, ARequestWithoutAnInstanceSaysSoAtOnce) {
  QTemporaryDir dir;
  {
    // A crashed run leaves its socket and lock file behind.
    SingleInstance gone(dir.path(), "org.thrummer.Test");
  }
  QFile stale(dir.path() + "/org.thrummer.Test.socket");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.close();
  // The request may take 3 seconds but must be back within 1, so the answer has to come from
  // finding nobody there and not from the timeout running out.
  QElapsedTimer clock;
  clock.start();
  // Called straight from the main thread: with no instance there is no loop to keep running.
  const auto exchange = SingleInstance::request(dir.path(), "org.thrummer.Test", {"status"}, 3s);
  EXPECT_EQ(exchange.outcome, SingleInstance::Exchange::Outcome::noInstance);
  EXPECT_LT(clock.elapsed(), 1000);
  // An instance without a handler refuses politely.
  SingleInstance first(dir.path(), "org.thrummer.Test");
  std::atomic<bool> done = false;
  SingleInstance::Exchange refused;
  std::thread client([&] {
    refused = SingleInstance::request(dir.path(), "org.thrummer.Test", {"status"}, 3s);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  client.join();
  ASSERT_EQ(refused.replies.size(), 1u);
  EXPECT_EQ(refused.replies[0], QStringList{"error 2 unknown request"});
}

}  // namespace
