/*
 * Starts a dbus-daemon child, waits for the address it prints, and opens named connections to that
 * address. The destructor closes those connections before it stops the daemon.
 */
#include "private_session_bus.h"

namespace orbisk::testing {

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start(QString& whyNot) {
  std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus);
  bus->daemon_.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!bus->daemon_.waitForStarted(5000)) {
    whyNot = QStringLiteral("dbus-daemon cannot be started (package dbus)");
    return nullptr;
  }
  // The address may arrive in pieces, so this waits for a whole line. The five seconds apply to
  // each wait, not to the loop.
  while (!bus->daemon_.canReadLine()) {
    if (!bus->daemon_.waitForReadyRead(5000)) {
      whyNot = QStringLiteral("dbus-daemon printed no address");
      return nullptr;
    }
  }
  bus->address_ = QString::fromUtf8(bus->daemon_.readLine()).trimmed();
  return bus;
}

PrivateSessionBus::~PrivateSessionBus() {
  for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
  daemon_.terminate();
  // A daemon that ignores the polite request for three seconds is killed.
  if (!daemon_.waitForFinished(3000)) {
    daemon_.kill();
    daemon_.waitForFinished(3000);
  }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) const {
  connections_ << name;
  return QDBusConnection::connectToBus(address_, name);
}

}  // namespace orbisk::testing
