#include "Orbisk/app/desktop/single_instance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "Orbisk/app/desktop/application_identity.h"
#include "OrbiskCore/settings/preferences_store.h"

namespace orbisk::app {

namespace {
constexpr int kForwardTimeoutMilliseconds = 5000;

QString tokenFrom(const QVariantMap& platformData) {
  const QString token = platformData.value(QStringLiteral("activation-token")).toString();
  return token.isEmpty() ? platformData.value(QStringLiteral("desktop-startup-id")).toString() : token;
}
}  // namespace

// The org.freedesktop.Application interface of the running instance, as freedesktop.org's
// desktop entry standard defines it for D-Bus activation.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit ApplicationAdaptor(SingleInstance* instance) : QDBusAbstractAdaptor(instance), instance_(instance) {}

 public slots:
  // Each call is answered at once and acted on afterwards from the event loop: what it leads to
  // may wait for the user (the export-folder panel, say), and the launch that called must not.
  void Activate(const QVariantMap& platformData) { requestActivation(tokenFrom(platformData)); }

  void Open(const QStringList& uris, const QVariantMap& platformData) {
    std::vector<std::filesystem::path> locations;
    for (const QString& uri : uris) {
      // Decoded byte for byte: Linux file names need not be UTF-8.
      if (auto location = PreferencesStore::locationFromFileURL(uri.toStdString())) locations.push_back(*location);
    }
    const QString token = tokenFrom(platformData);
    if (locations.empty()) {
      requestActivation(token);
      return;
    }
    QMetaObject::invokeMethod(
        instance_, [instance = instance_, locations = std::move(locations), token] {
          emit instance->openRequested(locations, token);
        },
        Qt::QueuedConnection);
  }

  // Orbisk has no application actions; asking for one brings up the window.
  void ActivateAction(const QString& /*name*/, const QVariantList& /*parameter*/, const QVariantMap& platformData) {
    requestActivation(tokenFrom(platformData));
  }

 private:
  void requestActivation(const QString& token) {
    QMetaObject::invokeMethod(
        instance_, [instance = instance_, token] { emit instance->activateRequested(token); }, Qt::QueuedConnection);
  }

  SingleInstance* instance_;
};

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  new ApplicationAdaptor(this);
}

SingleInstance::~SingleInstance() {
  if (!registered_) return;
  bus_.unregisterService(QString::fromLatin1(kApplicationId));
  bus_.unregisterObject(QString::fromLatin1(kApplicationObjectPath));
}

QVariantMap SingleInstance::platformData() {
  QVariantMap data;
  const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
  const QString x11 = qEnvironmentVariable("DESKTOP_STARTUP_ID");
  if (!wayland.isEmpty()) data.insert(QStringLiteral("activation-token"), wayland);
  if (!x11.isEmpty()) data.insert(QStringLiteral("desktop-startup-id"), x11);
  return data;
}

SingleInstance::Claim SingleInstance::claim(const std::vector<std::filesystem::path>& locations) {
  if (!bus_.isConnected()) return Claim::noBus;
  const QString name = QString::fromLatin1(kApplicationId);
  const QString path = QString::fromLatin1(kApplicationObjectPath);
  // The object first, then the name: whoever sees the name owned can call the object at once.
  if (!bus_.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
    error_ = QStringLiteral("cannot export the application object on the session bus");
    return Claim::noBus;
  }
  if (bus_.registerService(name)) {
    registered_ = true;
    return Claim::primary;
  }
  bus_.unregisterObject(path);
  if (!bus_.interface() || !bus_.interface()->isServiceRegistered(name)) {
    // The bus refused the name for another reason (a policy, say): run on our own.
    error_ = bus_.lastError().message();
    return Claim::noBus;
  }

  QDBusMessage call = QDBusMessage::createMethodCall(name, path, QStringLiteral("org.freedesktop.Application"),
                                                     locations.empty() ? QStringLiteral("Activate")
                                                                       : QStringLiteral("Open"));
  if (!locations.empty()) {
    QStringList uris;
    for (const auto& location : locations) {
      uris << QString::fromStdString(PreferencesStore::fileURL(location));
    }
    call << uris;
  }
  call << platformData();
  const QDBusMessage reply = bus_.call(call, QDBus::Block, kForwardTimeoutMilliseconds);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    error_ = reply.errorMessage();
    return Claim::failed;
  }
  return Claim::forwarded;
}

}  // namespace orbisk::app

#include "single_instance.moc"
