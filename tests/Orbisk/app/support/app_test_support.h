#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "Orbisk/app/run/run_services.h"

namespace orbisk::testing {

// Runs the event loop until `condition` holds or `timeout` passes; returns the condition's value.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Open panels answered by the test: each run() takes the next prepared answer (nothing = the user
// cancelled; no answer left = cancelled too) and records the request it was shown.
class ScriptedPanels : public app::OpenPanels {
 public:
  using Answer = std::optional<std::vector<std::filesystem::path>>;
  // Shared with the test after the panels were handed to a model.
  struct Script {
    std::deque<Answer> answers;
    std::vector<app::OpenPanelRequest> shown;
    // Runs while each panel is up, before it answers (what else happens meanwhile).
    std::function<void(const app::OpenPanelRequest&)> whileShown;
  };
  explicit ScriptedPanels(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  Answer run(const app::OpenPanelRequest& request) override;

 private:
  std::shared_ptr<Script> script_;
};

// A file revealer that records each request.
class RecordingRevealer : public app::FileRevealer {
 public:
  explicit RecordingRevealer(std::shared_ptr<std::vector<std::vector<std::filesystem::path>>> log)
      : log_(std::move(log)) {}
  void reveal(const std::vector<std::filesystem::path>& files) override { log_->push_back(files); }

 private:
  std::shared_ptr<std::vector<std::vector<std::filesystem::path>>> log_;
};

}  // namespace orbisk::testing
