// What the screenshot programs share: the window's size, and a main that renders a list of scenes
// into PNG files the same way for every screen.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include "Orbisk/app/style/appearance.h"

namespace orbisk::testing {

// The picture of `window` as the user would see it: the layouts that a change of state asked for
// are done first. Only layout requests are delivered, nothing else of the event loop, so a state
// held for the shot (finding photos, say) stays as it is.
inline QImage settledShot(QWidget& window) {
  // Laying out one widget may ask its parent for another pass; a few rounds reach the window.
  for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  return window.grab().toImage();
}

// One state to render: its name (the stem of its file) and what makes a fresh window in that state
// and returns its picture.
struct Scene {
  const char* name;
  std::function<QImage()> render;
};

// A scene over a fresh `Studio`: `prepare` brings it into the state, then Studio::shoot() renders it.
template <typename Studio>
Scene scene(const char* name, std::function<void(Studio&)> prepare) {
  return {name, [prepare = std::move(prepare)] {
            Studio studio;
            prepare(studio);
            return studio.shoot();
          }};
}

// The whole of a screenshot program, "<program> <output folder>": on the offscreen platform unless
// QT_QPA_PLATFORM names another, with the application's appearance (palette, font) at the scale
// QT_SCALE_FACTOR sets, renders every scene into "<output folder>/<name>@<scale>x.png" and prints
// each file written. 0 when every file was written, 1 when one was not, 2 for wrong arguments.
inline int renderScenes(int argc, char** argv, const char* program, const std::vector<Scene>& scenes) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", program);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::filesystem::path output = argv[1];
  std::filesystem::create_directories(output);
  QApplication application(argc, argv);
  app::applyAppearance(application);
  const qreal scale = application.devicePixelRatio();
  int status = 0;
  for (const Scene& scene : scenes) {
    const QImage image = scene.render();
    const auto file = output / (std::string(scene.name) + "@" + std::to_string(static_cast<int>(scale)) + "x.png");
    if (!image.save(QString::fromStdString(file.string()))) {
      std::fprintf(stderr, "%s: cannot write %s\n", program, file.c_str());
      status = 1;
    } else {
      std::printf("%s\n", file.c_str());
    }
  }
  return status;
}

}  // namespace orbisk::testing
