#pragma once

#include <cstdint>

namespace orbisk::MachineResources {

// Processors this process may run on (its CPU affinity set), at least 1.
int activeProcessorCount();

// Installed physical memory in bytes; 0 when the system does not say.
uint64_t physicalMemory();

}  // namespace orbisk::MachineResources
