// SPDX-License-Identifier: GPL-3.0-or-later
// Moving other applications' streams into the tap and back: when the router
// engages, the journal on disk, earlier runs' journals, and the guardian.

#include <pipewire/pipewire.h>
#include <unistd.h>

#include <algorithm>

#include "platform/hal/pipewire/Backend.h"
#include "platform/hal/pipewire/BackendPrivate.h"
#include "platform/hal/pipewire/Liveness.h"

namespace hal::pipewire {

namespace {

logging::Logger& log() {
  return backendLog();
}

}  // namespace

bool Backend::updateRouting() {
  // Streams are moved only while our IO reads the tap, and only once an
  // earlier run's moves are seen undone (else its dead tap's name could be
  // all that is left of a stream's own target).
  if (noticeTakeover() || !staleJournals_.empty()) return true;
  for (auto& [id, candidate] : aggregates_) {
    if (candidate->startedProc == 0 || !pairLinked(*candidate)) continue;
    if (engagedAggregate_ == id) return true;
    Tap* source = tap(candidate->tapId);
    if (source == nullptr) continue;
    // The same run on new nodes or on another output: the streams the user
    // moved elsewhere stay where the user put them.
    const bool sameRun =
        releasesTap_ != 0 && (source->id == releasesTap_ || source->continuesPrevious);
    if (!router_.engage(graph_, source->nodeName, source->excludedPids, source->applications,
                        sameRun ? Router::Releases::keep : Router::Releases::forget))
      return false;
    engagedAggregate_ = id;
    releasesTap_ = source->id;
    updateDataRunning();
    if (trace_)
      log().info("engaged %{public}s: %zu moves, metadata %d", source->nodeName.c_str(),
                 router_.moves().size(), int(bool(graph_.defaults)));
    return true;
  }
  return true;
}

void Backend::stopIo(Aggregate& aggregate) {
  if (aggregate.startedProc == 0) return;
  noticeTakeover();  // before a restore could undo a move the user made meanwhile
  aggregate.startedProc = 0;
  if (engagedAggregate_ == aggregate.id) {
    // Back to their devices while our IO still carries them, so nothing is
    // lost; the journal goes once the server shows every stream back.
    router_.disengage(graph_);
    engagedAggregate_ = 0;
    updateDataRunning();
    pw_core* core = core_;
    waitUntil([&] { return router_.restoring().empty() || core_ != core; },
              options_.operationTimeout);
  }
  detachBlock(aggregate.shared);
}

void Backend::recoverJournals() {
  if (!ready_ || !graph_.defaults || !graph_.defaults->synced) return;
  staleJournals_.clear();
  MoveJournal::Scan scan = journal_.scan();
  for (const std::string& line : scan.notes)
    log().warning("routing journal %{public}s", line.c_str());
  for (auto& found : scan.journals) {
    // A live instance's journal is its own business.
    if (writerAlive(found.contents)) continue;
    const int restored = restoreStaleJournal(graph_, found.contents, metadataWriter_);
    log().warning("undoing %d stream moves of an earlier run (%{public}s)", restored,
                  found.path.c_str());
    staleJournals_.push_back(std::move(found));
  }
  checkStaleJournals();
}

void Backend::checkStaleJournals() {
  if (staleJournals_.empty() || !graph_.defaults || !graph_.defaults->synced) return;
  const std::size_t before = staleJournals_.size();
  std::erase_if(staleJournals_, [this](const MoveJournal::Found& found) {
    if (!journalUndone(graph_, found.contents)) return false;
    ::unlink(found.path.c_str());
    return true;
  });
  if (staleJournals_.size() != before && staleJournals_.empty()) {
    pw_thread_loop_signal(loop_, false);
    updateRouting();
  }
}

bool Backend::journalMoves(const std::string& tapName, const std::vector<MoveEntry>& entries,
                           bool engaged) {
  if (entries.empty() && !engaged) {
    // Every stream is seen back: nothing left to guard.
    journal_.remove();
    stopGuardian(true);
    return true;
  }
  // The guardian first: if we die before the journal is on disk it finds
  // none and has nothing to do; once it is, the guardian is there to undo it.
  // Without one nothing more is moved (putting streams back goes on).
  if (!startGuardian() && engaged) {
    refusal_ = kRoutingGuardianMissingError;
    return false;
  }
  if (!journal_.write(tapName, entries)) {
    if (journal_.error() != journalError_)
      log().error("cannot write the routing journal (%{public}s); no stream is moved",
                  journal_.error().c_str());
    journalError_ = journal_.error();
    refusal_ = kRoutingJournalUnwritableError;
    if (entries.empty()) stopGuardian(true);
    return false;
  }
  journalError_.clear();
  return true;
}

bool Backend::startGuardian() {
  if (guardian_.running()) return true;
  if (!guardian_.start(guardianProgram_, journal_.path(), instanceToken_, livenessFd())) {
    // Said once per cause, not at every stream that is then left alone.
    if (guardian_.error() != guardianError_)
      log().error("no routing guardian (%{public}s); no stream is moved without one",
                  guardian_.error().c_str());
    guardianError_ = guardian_.error();
    return false;
  }
  guardianError_.clear();
  guardianWatch_ = pw_loop_add_io(
      pw_thread_loop_get_loop(loop_), guardian_.fd(), SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false,
      [](void* data, int, std::uint32_t) { static_cast<Backend*>(data)->guardianEnded(); }, this);
  return true;
}

void Backend::stopGuardian(bool release) {
  if (guardianWatch_ != nullptr)
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), guardianWatch_);
  guardianWatch_ = nullptr;
  if (release)
    guardian_.release();
  else
    guardian_.reap();
}

bool Backend::noticeTakeover() {
  const LivenessPage* page = livenessPageIfMade();
  if (page == nullptr) return interrupted_;
  const std::uint32_t count = page->takeovers.load(std::memory_order_acquire);
  if (count == takeoversSeen_) return interrupted_;
  takeoversSeen_ = count;
  interrupted_ = true;
  // Its restores stand: nothing of ours is written (a stream the user moved
  // meanwhile stays where it is) and the journal is the guardian's to finish
  // and remove. Routing resumes only with the next start of our IO.
  log().warning(
      "the routing guardian put the streams back while Thrummer was not responding; no stream "
      "is moved until processing is switched on again");
  router_.abandon();
  engagedAggregate_ = 0;
  updateDataRunning();
  return true;
}

void Backend::updateDataRunning() {
  LivenessPage* page = livenessPageIfMade();
  if (page == nullptr) return;
  const Aggregate* engaged = engagedAggregate_ != 0 ? aggregate(engagedAggregate_) : nullptr;
  const bool running = engaged != nullptr && engaged->pair && engaged->pair->streaming();
  page->dataRunning.store(running ? 1 : 0, std::memory_order_relaxed);
}

void Backend::guardianEnded() {
  if (noticeTakeover() && !router_.engaged()) {
    // It has done its work for a hung run: nothing to guard until the next start.
    stopGuardian(false);
    return;
  }
  // Only a guardian that was killed closes its end while we run.
  log().info("the routing guardian %d ended; starting another", int(guardian_.pid()));
  stopGuardian(false);
  if (router_.engaged() || !router_.restoring().empty()) startGuardian();
}

}  // namespace hal::pipewire
