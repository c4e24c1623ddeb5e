#include "host/MainUnit.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace ostrel {
namespace {

// A report sheet with a folded corner and ruled lines on a round badge, scaled to `size`.
QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 64.0, size / 64.0);  // drawn on a 64 x 64 grid

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1F, 0x4E, 0x8C));
  p.drawEllipse(QRectF(2, 2, 60, 60));

  const QPolygonF sheet({{19, 12}, {39, 12}, {47, 20}, {47, 52}, {19, 52}});
  p.setBrush(Qt::white);
  p.drawPolygon(sheet);
  p.setBrush(QColor(0xC8, 0xD4, 0xE6));
  p.drawPolygon(QPolygonF({{39, 12}, {47, 20}, {39, 20}}));

  p.setPen(QPen(QColor(0x1F, 0x4E, 0x8C), 2.5, Qt::SolidLine, Qt::RoundCap));
  for (int y : {27, 33, 39}) p.drawLine(QPointF(24, y), QPointF(42, y));
  p.setPen(QPen(QColor(0x2E, 0xA0, 0x43), 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(24, 45), QPointF(34, 45));
  return pixmap;
}

}  // namespace

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(drawIcon(size));
  return icon;
}

}  // namespace ostrel
