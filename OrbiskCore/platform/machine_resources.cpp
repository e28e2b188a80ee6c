/*
 * Asks the operating system for processor and memory figures, turning a failed or empty answer
 * into a fallback value.
 */
#include "OrbiskCore/platform/machine_resources.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

namespace orbisk::MachineResources {

int activeProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails when the kernel's processor mask is larger than cpu_set_t; the count then comes
  // from hardware_concurrency, which may be 0.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? static_cast<int>(count) : 1;
}

uint64_t physicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace orbisk::MachineResources
