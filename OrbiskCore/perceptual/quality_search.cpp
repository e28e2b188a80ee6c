#include "OrbiskCore/perceptual/quality_search.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "OrbiskCore/model/photo_processing_error.h"

namespace orbisk {
namespace {

// One probe encoding on a thread of its own, possibly before the search knows whether it needs it.
struct Flight {
  Flight(int quality, const CancellationToken& run) : quality(quality), token(&run) {}

  const int quality;
  CancellationToken token;  // its own, chained to the run's
  std::thread thread;
  // Written by the thread, read by the search once `encoded` is seen under the mutex.
  bool encoded = false;
  CandidateBytes candidate;
  std::exception_ptr error;
  // The search's own.
  bool dropped = false;
  bool judged = false;
  ProbeOutcome outcome;
};

// The probes in flight for one search. Only the searching thread calls its members.
class Flights {
 public:
  Flights(const QualityProbe& probe, const CancellationToken& token, int places)
      : probe_(probe), token_(token), places_(places) {}
  Flights(const Flights&) = delete;
  Flights& operator=(const Flights&) = delete;

  // No probe thread outlives the search, whichever way it ends.
  ~Flights() {
    for (auto& flight : flights_) flight->token.cancel();
    for (auto& flight : flights_)
      if (flight->thread.joinable()) flight->thread.join();
  }

  // The outcome of the deciding probe, starting its encode if needed and the encodes of the
  // branches beside it while places are free: the accepted branch with a second place, the
  // rejected one with a third. While it encodes, candidates of the branches that are ready are
  // judged. Raises the probe's error.
  ProbeOutcome outcomeOf(const UpcomingProbes& upcoming) {
    const int quality = upcoming.deciding;
    Flight* needed = find(quality);
    if (needed == nullptr) needed = start(quality);
    if (needed == nullptr) return probe_(quality, token_);  // no thread to be had: run it here
    startBeside(upcoming);

    while (!needed->judged) {
      Flight* ready = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (ready = nextToJudge(needed)) != nullptr; });
      }
      judge(*ready);
      if (ready != needed) startBeside(upcoming);
    }
    ProbeOutcome outcome = std::move(needed->outcome);
    const std::exception_ptr error = needed->error;
    erase(needed);
    if (error) std::rethrow_exception(error);
    return outcome;
  }

  // Cancels every probe the bisection can no longer reach once it is left with [lo, hi].
  void dropOutside(int lo, int hi) {
    for (auto& flight : flights_) {
      if (flight->quality < lo || flight->quality > hi) {
        flight->dropped = true;
        flight->token.cancel();
      }
    }
    // Dropped probes end on their own within a poll interval; those that have ended go now.
    for (auto it = flights_.begin(); it != flights_.end();) {
      Flight& flight = **it;
      if (flight.dropped && isEncoded(flight)) {
        if (flight.thread.joinable()) flight.thread.join();
        it = flights_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  // Under the mutex: the needed flight once encoded, else another wanted one that is.
  Flight* nextToJudge(Flight* needed) {
    if (needed->encoded) return needed;
    for (auto& flight : flights_)
      if (flight->encoded && !flight->judged && !flight->dropped) return flight.get();
    return nullptr;
  }

  bool isEncoded(const Flight& flight) {
    const std::lock_guard lock(mutex_);
    return flight.encoded;
  }

  void judge(Flight& flight) {
    if (flight.thread.joinable()) flight.thread.join();
    if (!flight.error) {
      try {
        flight.outcome = probe_.judge(flight.candidate);
      } catch (...) {
        flight.error = std::current_exception();
      }
    }
    flight.candidate.reset();
    flight.judged = true;
  }

  void startBeside(const UpcomingProbes& upcoming) {
    const int branches[] = {upcoming.ifAccepted, upcoming.ifRejected};
    for (int place = 2; place <= 3 && place <= places_; ++place) {
      const int quality = branches[place - 2];
      if (quality != 0 && busy() < places_ && find(quality) == nullptr) start(quality);
    }
  }

  Flight* find(int quality) {
    for (auto& flight : flights_)
      if (flight->quality == quality && !flight->dropped) return flight.get();
    return nullptr;
  }

  // Encodes still running, dropped ones included until they have stopped.
  int busy() {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (auto& flight : flights_)
      if (!flight->encoded) ++count;
    return count;
  }

  Flight* start(int quality) {
    auto flight = std::make_unique<Flight>(quality, token_);
    Flight* raw = flight.get();
    try {
      raw->thread = std::thread([this, raw] { encode(*raw); });
    } catch (const std::system_error&) {
      return nullptr;  // the search goes on with fewer encodes at once
    }
    flights_.push_back(std::move(flight));
    return raw;
  }

  // The body of a probe thread.
  void encode(Flight& flight) {
    CandidateBytes candidate;
    std::exception_ptr error;
    try {
      candidate = probe_.encode(flight.quality, flight.token);
    } catch (...) {
      error = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      flight.candidate = std::move(candidate);
      flight.error = error;
      flight.encoded = true;
    }
    changed_.notify_all();
  }

  void erase(Flight* flight) {
    flights_.remove_if([&](const std::unique_ptr<Flight>& f) { return f.get() == flight; });
  }

  const QualityProbe& probe_;
  const CancellationToken& token_;
  const int places_;
  std::list<std::unique_ptr<Flight>> flights_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace

UpcomingProbes upcomingProbes(int lo, int hi, int probesMade) {
  UpcomingProbes upcoming;
  if (hi < lo || probesMade >= kMaxSearchProbes) return upcoming;
  const int quality = (lo + hi) / 2;
  upcoming.deciding = quality;
  if (probesMade + 1 >= kMaxSearchProbes) return upcoming;
  if (quality - 1 >= lo) upcoming.ifAccepted = (lo + quality - 1) / 2;
  if (hi >= quality + 1) upcoming.ifRejected = (quality + 1 + hi) / 2;
  return upcoming;
}

QualityProbe probeWith(std::function<const PerceptualQuality&()> fingerprint, QualitySearchSteps steps) {
  auto shared = std::make_shared<const QualitySearchSteps>(std::move(steps));
  auto measure = std::make_shared<const std::function<const PerceptualQuality&()>>(std::move(fingerprint));
  QualityProbe probe;
  probe.encode = [shared, measure](int quality, const CancellationToken& token) {
    CandidateBytes candidate;
    try {
      candidate = shared->makeCandidate(quality, token);
    } catch (...) {
      // A fingerprint that could not be made is the earlier failure: it is raised instead.
      (void)(*measure)();
      throw;
    }
    if (!candidate) throw PhotoProcessingError::encoding();
    return candidate;
  };
  probe.judge = [shared, measure](const CandidateBytes& candidate) {
    if (!shared->dimensionsMatch(candidate)) throw PhotoProcessingError::encoding();
    const std::optional<bool> accepted = shared->measure(candidate, (*measure)());
    if (!accepted) throw PhotoProcessingError::encoding();
    ProbeOutcome outcome;
    outcome.accepted = *accepted;
    if (outcome.accepted) outcome.kept = shared->keep ? shared->keep(candidate) : *candidate;
    return outcome;
  };
  return probe;
}

QualityProbe probeWith(const PerceptualQuality& fingerprint, QualitySearchSteps steps) {
  return probeWith([&fingerprint]() -> const PerceptualQuality& { return fingerprint; }, std::move(steps));
}

QualitySearchResult searchQuality(const QualityProbe& probe, std::optional<std::vector<uint8_t>> currentBest,
                                  const CancellationToken& token, int concurrentProbes) {
  QualitySearchResult result;
  Flights flights(probe, token, std::max(concurrentProbes, 1));
  int lo = kLowestSearchQuality;
  int hi = kHighestSearchQuality;
  for (;;) {
    const UpcomingProbes upcoming = upcomingProbes(lo, hi, static_cast<int>(result.probedQualities.size()));
    if (upcoming.deciding == 0) break;
    token.check();
    const int quality = upcoming.deciding;
    result.probedQualities.push_back(quality);

    // Everything of a probe lives inside the probe, so a large decoded picture is gone before
    // the next decision is taken.
    ProbeOutcome outcome = concurrentProbes > 1 ? flights.outcomeOf(upcoming) : probe(quality, token);
    if (outcome.accepted) {
      if (!currentBest || outcome.kept.size() < currentBest->size()) {
        currentBest = std::move(outcome.kept);
        result.replaced = true;
      }
      hi = quality - 1;
    } else {
      lo = quality + 1;
    }
    if (concurrentProbes > 1) flights.dropOutside(lo, hi);
  }
  if (currentBest) result.bestBytes = std::move(*currentBest);
  return result;
}

}  // namespace orbisk
