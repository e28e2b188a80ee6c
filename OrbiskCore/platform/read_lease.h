#pragma once

#include <string>

#include "OrbiskCore/platform/file_descriptor.h"
#include "OrbiskCore/platform/folder.h"

namespace orbisk {

// A read lease (fcntl F_SETLEASE with F_RDLCK) on one file. It can only be taken while no process
// has the file open for writing, and while it is held no process can open the file for writing
// (or truncate it) unnoticed: the kernel holds such an opener back until the lease is released
// (at most /proc/sys/fs/lease-break-time seconds) and marks the lease as broken meanwhile.
// Replace mode holds one around the swap, so that a program that keeps a photo open for writing
// never ends up writing into the file the swap displaces.
//
// The kernel announces a breaking lease with SIGIO, whose default action ends the process; taking
// a lease therefore sets SIGIO to be ignored when it still has its default action (nothing else
// in Orbisk uses it).
//
// Move-only; the lease goes with the object (its descriptor is closed). One thread at a time.
class ReadLease {
 public:
  enum class State {
    held,
    // Another process has the file open for writing, or holds a write lease on it.
    openForWriting,
    // Leases cannot be had here: the process neither owns the file nor has CAP_LEASE, the file
    // system offers none (some network and FUSE file systems) or grants them only at its server's
    // pleasure (NFSv4, SMB: a refusal there says nothing about writers), or they are switched off
    // (fs.leases-enable). The caller goes on without one.
    unavailable,
  };

  // Opens `name` in `folder` for reading, without following a link, and tries to take the lease.
  // Throws std::filesystem::filesystem_error naming the file when it cannot be opened at all.
  static ReadLease take(const Folder& folder, const std::string& name);

  ReadLease(ReadLease&&) noexcept = default;
  ReadLease& operator=(ReadLease&&) noexcept = default;
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  ~ReadLease() = default;

  State state() const { return state_; }
  bool held() const { return state_ == State::held; }

  // True when another process has asked to open the file for writing since the lease was taken:
  // it is waiting for the release. False without a lease.
  bool broken() const;

  // True when `name` in `folder` is the very file the lease was taken on (not a link).
  bool isFileAt(const Folder& folder, const std::string& name) const;

 private:
  ReadLease(FileDescriptor fd, State state) : fd_(std::move(fd)), state_(state) {}

  FileDescriptor fd_;
  State state_;
};

}  // namespace orbisk
