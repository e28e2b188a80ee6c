#include "OrbiskCore/perceptual/probe_scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "OrbiskCore/model/cancellation.h"

namespace orbisk {
namespace {

// One probe on a thread of its own, possibly before the search knows whether it needs it: it
// encodes there, then its candidate waits for the search's judge.
struct Flight {
  Flight(int quality, const CancellationToken& run) : quality(quality), token(&run) {}

  // Where the probe is; only a running encode and judging take a processor. A candidate handed over
  // early waits for and goes through the judge while its encode still runs; once accepted, it is
  // `accepted` until the encode has ended.
  enum class Stage { encoding, waiting, judging, accepted, done };

  const int quality;
  CancellationToken token;  // its own, chained to the run's
  std::thread thread;       // the encode's
  // Guarded by the search's mutex; the outcome and error are read once the stage is done.
  Stage stage = Stage::encoding;
  bool encoding = true;      // the encode has not returned yet
  bool early = false;        // the candidate was handed over before the encode ended
  CandidateBytes candidate;  // while it waits for the judge
  CandidateBytes final;      // an early probe's final candidate, when its encode ended before the verdict
  std::exception_ptr encodeError;  // an early probe's encode failure, when it came during the verdict
  ProbeOutcome outcome;
  std::exception_ptr error;
  // The search's own.
  bool dropped = false;
};

}  // namespace

// The probes in flight for one search. Only the searching thread calls its public members.
//
// The slots are the search's concurrent encodes: a probe takes one while its encoder runs and while
// its candidate is judged, but not while its candidate waits for the judge, so that another encode
// can use the processor meanwhile. Candidates are judged one at a time, all on one judge thread:
// each judge holds a decoder's buffers (for a progressive candidate, all of its coefficients, three
// bytes a pixel), and the allocator keeps a thread's freed buffers for that thread, so judging on
// one thread holds the photo's memory to one judge's and reuses it. The judge takes the waiting
// candidate the search needs soonest (its place in speculationOrder), so that the deciding probe
// never waits behind a guess.
class ProbeScheduler::Flights {
 public:
  Flights(const QualityProbe& probe, const CancellationToken& token, int concurrentEncodes)
      : probe_(probe), token_(token), concurrentEncodes_(concurrentEncodes) {}
  Flights(const Flights&) = delete;
  Flights& operator=(const Flights&) = delete;

  // No probe thread outlives the search, whichever way it ends.
  ~Flights() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
      for (auto& flight : flights_) flight->token.cancel();
    }
    work_.notify_all();
    if (judge_.joinable()) judge_.join();
    for (auto& flight : flights_)
      if (flight->thread.joinable()) flight->thread.join();
  }

  // The outcome of the deciding probe of [lo, hi], starting it if needed and, while slots are
  // free, the probes the bisection may need after it (speculationOrder). Raises the probe's error.
  ProbeOutcome outcomeOf(int lo, int hi, int probesMade) {
    const std::vector<int> wanted = speculationOrder(lo, hi, probesMade, concurrentEncodes_);
    {
      const std::lock_guard lock(mutex_);
      wanted_ = wanted;  // the order the judge takes waiting candidates in
    }
    Flight* needed = find(wanted.front());
    if (needed == nullptr) needed = start(wanted.front());
    if (needed == nullptr) return runProbe(probe_, wanted.front(), token_);  // no thread to be had: run it here

    // Woken whenever a probe frees its slot, so that the slot goes to the next wanted one; none
    // is started once the needed outcome is there, as the decision may make them unreachable.
    for (std::unique_lock lock(mutex_); needed->stage != Flight::Stage::done; changed_.wait(lock)) {
      lock.unlock();
      startWanted(wanted);
      lock.lock();
      if (needed->stage == Flight::Stage::done) break;
    }
    ProbeOutcome outcome = std::move(needed->outcome);
    const std::exception_ptr error = needed->error;
    if (ended(*needed)) {
      if (needed->thread.joinable()) needed->thread.join();
      erase(needed);
    } else {
      // A rejected early probe's encode is still being stopped: it goes once it has.
      needed->dropped = true;
    }
    if (error) std::rethrow_exception(error);
    return outcome;
  }

  // Cancels every probe the bisection can no longer reach once it is left with [lo, hi].
  void dropOutside(int lo, int hi) {
    {
      const std::lock_guard lock(mutex_);
      for (auto& flight : flights_) {
        if (flight->quality >= lo && flight->quality <= hi) continue;
        flight->dropped = true;
        flight->token.cancel();
        // A dropped candidate is never judged.
        if (flight->stage == Flight::Stage::waiting) {
          std::erase(waiting_, flight.get());
          flight->candidate = CandidateBytes();
          flight->stage = Flight::Stage::done;
        }
      }
    }
    // Dropped probes end on their own within a poll interval; those that have ended go now.
    for (auto it = flights_.begin(); it != flights_.end();) {
      Flight& flight = **it;
      if (flight.dropped && ended(flight)) {
        if (flight.thread.joinable()) flight.thread.join();
        it = flights_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  // Whether the probe has its outcome and its thread has nothing left to do.
  bool ended(const Flight& flight) {
    const std::lock_guard lock(mutex_);
    return flight.stage == Flight::Stage::done && !flight.encoding;
  }

  // Starts the wanted qualities that are not in flight, in order, while slots are free.
  void startWanted(const std::vector<int>& wanted) {
    if (token_.isCancelled()) return;  // nothing new once the run is stopping
    for (int quality : wanted) {
      if (busy() >= concurrentEncodes_) return;
      if (find(quality) == nullptr && start(quality) == nullptr) return;
    }
  }

  Flight* find(int quality) {
    for (auto& flight : flights_)
      if (flight->quality == quality && !flight->dropped) return flight.get();
    return nullptr;
  }

  // Processors in use: one for each probe still encoding, dropped ones included until they have
  // stopped, and one for the judge while it has a candidate to judge.
  int busy() {
    const std::lock_guard lock(mutex_);
    bool judging = !waiting_.empty();
    int count = 0;
    for (auto& flight : flights_) {
      if (flight->encoding) ++count;
      if (flight->stage == Flight::Stage::judging) judging = true;
    }
    return count + (judging ? 1 : 0);
  }

  Flight* start(int quality) {
    auto flight = std::make_unique<Flight>(quality, token_);
    Flight* raw = flight.get();
    try {
      if (!judge_.joinable()) judge_ = std::thread([this] { judgeWaiting(); });
      raw->thread = std::thread([this, raw] { encode(*raw); });
      flights_.push_back(std::move(flight));
    } catch (const std::system_error&) {
      return nullptr;  // the search goes on with fewer probes at once
    }
    return raw;
  }

  // The body of a probe's thread: the encode, after which the candidate waits for the judge.
  void encode(Flight& flight) {
    CandidateBytes candidate;
    std::exception_ptr error;
    try {
      candidate = encodeCandidate(probe_, flight.quality, flight.token,
                                  [&](CandidateBytes early) { handOver(flight, std::move(early)); });
      flight.token.check();  // a probe dropped meanwhile is not judged
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    if (flight.early) {
      finishEarly(flight, std::move(candidate), error, lock);
    } else if (error) {
      flight.error = error;
      flight.stage = Flight::Stage::done;
    } else {
      flight.candidate = std::move(candidate);
      flight.stage = Flight::Stage::waiting;
      waiting_.push_back(&flight);
    }
    flight.encoding = false;
    lock.unlock();
    changed_.notify_all();
    work_.notify_all();
  }

  // An early candidate goes to the judge while its encode goes on.
  void handOver(Flight& flight, CandidateBytes early) {
    {
      const std::lock_guard lock(mutex_);
      if (flight.early || flight.stage != Flight::Stage::encoding) return;
      flight.early = true;
      flight.candidate = std::move(early);
      flight.stage = Flight::Stage::waiting;
      waiting_.push_back(&flight);
    }
    changed_.notify_all();
    work_.notify_all();
  }

  // The end of an early probe's encode, with `lock` held: where the verdict is in, the outcome is
  // made; otherwise what the encode gave waits for it.
  void finishEarly(Flight& flight, CandidateBytes candidate, std::exception_ptr error, std::unique_lock<std::mutex>& lock) {
    switch (flight.stage) {
      case Flight::Stage::done:  // rejected or dropped: the encode was cancelled
        return;
      case Flight::Stage::waiting:
        if (error) {
          std::erase(waiting_, &flight);
          flight.candidate = CandidateBytes();
          flight.error = error;
          flight.stage = Flight::Stage::done;
        } else {
          flight.final = std::move(candidate);
        }
        return;
      case Flight::Stage::judging:
        if (error) {
          flight.encodeError = error;
        } else {
          flight.final = std::move(candidate);
        }
        return;
      case Flight::Stage::accepted:
        if (error) {
          flight.error = error;
        } else {
          finishOutsideTheLock(flight, lock, [&] { return keptOutcome(probe_, candidate); });
          return;
        }
        flight.stage = Flight::Stage::done;
        return;
      case Flight::Stage::encoding:
        return;
    }
  }

  // The body of the judge thread: judges the waiting candidates one at a time, the one the search
  // needs soonest first, until the search ends.
  void judgeWaiting() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
      if (closing_) return;
      const auto next = std::min_element(waiting_.begin(), waiting_.end(), [&](const Flight* a, const Flight* b) {
        return rank(a->quality) < rank(b->quality);
      });
      Flight& flight = **next;
      waiting_.erase(next);
      if (flight.token.isCancelled()) {  // dropped, or the run stops: not worth judging
        flight.candidate = CandidateBytes();
        flight.error = std::make_exception_ptr(CancellationError());
        flight.stage = Flight::Stage::done;
        changed_.notify_all();
        continue;
      }
      flight.stage = Flight::Stage::judging;
      const CandidateBytes candidate = std::move(flight.candidate);
      if (flight.early) {
        judgeEarly(flight, candidate, lock);
        changed_.notify_all();
        continue;
      }
      finishOutsideTheLock(flight, lock, [&] {
        return probe_.accepts(candidate, flight.token) ? keptOutcome(probe_, candidate) : ProbeOutcome{};
      });
      changed_.notify_all();
    }
  }

  // Judges a candidate handed over early, with `lock` held on entry and exit. A rejected probe's
  // encode is stopped: its final candidate is never needed. An accepted one's outcome is made from
  // its final candidate, here when the encode has ended, else by the encode's thread when it does.
  void judgeEarly(Flight& flight, const CandidateBytes& candidate, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    bool accepted = false;
    std::exception_ptr error;
    try {
      accepted = probe_.accepts(candidate, flight.token);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // An encode that failed is the earlier failure, as when the candidate is judged after it.
    if (flight.encodeError) error = flight.encodeError;
    if (error || !accepted) {
      flight.error = error;
      flight.final = CandidateBytes();
      flight.token.cancel();
      flight.stage = Flight::Stage::done;
      return;
    }
    if (flight.encoding) {
      flight.stage = Flight::Stage::accepted;
      return;
    }
    const CandidateBytes final = std::move(flight.final);
    finishOutsideTheLock(flight, lock, [&] { return keptOutcome(probe_, final); });
  }

  // Runs `step` (judging a candidate or keeping it) with `lock` released, then ends `flight` with
  // what it gave or threw.
  template <typename Step>
  void finishOutsideTheLock(Flight& flight, std::unique_lock<std::mutex>& lock, Step step) {
    lock.unlock();
    ProbeOutcome outcome;
    std::exception_ptr error;
    try {
      outcome = step();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    flight.outcome = std::move(outcome);
    flight.error = error;
    flight.stage = Flight::Stage::done;
  }

  // Where the search needs `quality`: its place in the wanted order, after every wanted one when
  // it is not (any more) among them. Called with mutex_ held.
  size_t rank(int quality) const {
    const auto it = std::find(wanted_.begin(), wanted_.end(), quality);
    return static_cast<size_t>(it - wanted_.begin());
  }

  void erase(Flight* flight) {
    flights_.remove_if([&](const std::unique_ptr<Flight>& f) { return f.get() == flight; });
  }

  const QualityProbe& probe_;
  const CancellationToken& token_;
  const int concurrentEncodes_;
  std::list<std::unique_ptr<Flight>> flights_;  // changed by the searching thread only
  std::thread judge_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a probe freed its slot or ended
  std::condition_variable work_;     // a candidate waits for the judge, or the search ends
  // Guarded by mutex_.
  std::vector<Flight*> waiting_;  // candidates waiting for the judge
  std::vector<int> wanted_;       // the qualities the search needs, soonest first
  bool closing_ = false;
};


ProbeScheduler::ProbeScheduler(const QualityProbe& probe, const CancellationToken& token, int concurrentEncodes)
    : flights_(std::make_unique<Flights>(probe, token, concurrentEncodes)) {}

ProbeScheduler::~ProbeScheduler() = default;

ProbeOutcome ProbeScheduler::outcomeOf(int lo, int hi, int probesMade) { return flights_->outcomeOf(lo, hi, probesMade); }

void ProbeScheduler::dropOutside(int lo, int hi) { flights_->dropOutside(lo, hi); }

std::vector<int> speculationOrder(int lo, int hi, int probesMade, int concurrentEncodes) {
  std::vector<int> order;
  const UpcomingProbes first = upcomingProbes(lo, hi, probesMade);
  if (first.deciding == 0) return order;
  order.push_back(first.deciding);
  if (first.ifAccepted != 0) order.push_back(first.ifAccepted);
  if (concurrentEncodes >= 3 && first.ifRejected != 0) order.push_back(first.ifRejected);
  // Further down the accepted side, one quality for each probe still to come.
  int made = probesMade + 1;
  int high = first.deciding - 1;
  for (UpcomingProbes next = upcomingProbes(lo, high, made); next.ifAccepted != 0;
       next = upcomingProbes(lo, high, made)) {
    order.push_back(next.ifAccepted);
    high = next.deciding - 1;
    ++made;
  }
  // Once a quality has been rejected the search is near the photo's limit, where either branch may
  // be taken: with two slots, the rejected branch gets a slot the accepted side leaves free.
  if (concurrentEncodes == 2 && lo > kLowestSearchQuality && first.ifRejected != 0) order.push_back(first.ifRejected);
  return order;
}

}  // namespace orbisk
