#pragma once

#include <memory>
#include <vector>

#include "OrbiskCore/model/cancellation.h"
#include "OrbiskCore/perceptual/quality_search.h"

namespace orbisk {

// The probes of one quality search run side by side, for searchQuality with more than one encode at
// once: while the probe that decides the next step runs, those the bisection may need after it run
// beside it on threads of their own (speculationOrder), and those its decisions make unreachable
// are cancelled. Each probe encodes on its thread; its candidate then waits for the one judge
// thread, which takes the waiting candidate the search needs soonest. Only the searching thread
// calls it; no thread outlives it.
class ProbeScheduler {
 public:
  // `probe` and `token` (the run's) must outlive the object. `concurrentEncodes`: at least 1.
  ProbeScheduler(const QualityProbe& probe, const CancellationToken& token, int concurrentEncodes);
  ~ProbeScheduler();
  ProbeScheduler(const ProbeScheduler&) = delete;
  ProbeScheduler& operator=(const ProbeScheduler&) = delete;

  // The outcome of the deciding probe of [lo, hi] after `probesMade` probes, starting it if needed
  // and, while processors are free, the probes the bisection may need after it. Raises the probe's
  // error.
  ProbeOutcome outcomeOf(int lo, int hi, int probesMade);
  // Cancels every probe the bisection can no longer reach once it is left with [lo, hi].
  void dropOutside(int lo, int hi);

 private:
  class Flights;
  std::unique_ptr<Flights> flights_;
};

// The qualities the search runs from [lo, hi] after `probesMade` probes, in the order slots are
// given to them: the deciding one, its accepted branch, (with 3 or more slots) its rejected
// branch, then further down the accepted side until the probes run out; with 2 slots, once a
// quality has been rejected (lo above the lowest quality), the rejected branch last.
std::vector<int> speculationOrder(int lo, int hi, int probesMade, int concurrentEncodes);

}  // namespace orbisk
