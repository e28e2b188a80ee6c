// Renders the application's SVG icon into a square PNG of one size, for the hicolor theme's
// fixed-size folders. Usage: orbisk-render-icon ICON.svg SIZE OUTPUT.png
#include <cstdio>
#include <cstdlib>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: orbisk-render-icon ICON.svg SIZE OUTPUT.png\n", stderr);
    return 2;
  }
  // No application object: the icon has no text, and painting into a QImage needs no window
  // system (so the build runs where there is no display and no runtime folder).
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  const int size = std::atoi(argv[2]);
  if (!renderer.isValid() || size < 1 || size > 4096) {
    std::fprintf(stderr, "orbisk-render-icon: cannot render %s at %s\n", argv[1], argv[2]);
    return 1;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
  }
  if (!image.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "orbisk-render-icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
