// The notification-area icon on QSystemTrayIcon. The desktop re-adds it by
// itself when its notification area restarts.
#pragma once

#include "TrayIcon/TrayIcon.h"

#include <memory>

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class TTrayIcon : public QObject, public TCustomTrayIcon {
  Q_OBJECT
public:
  // The tooltip is Title cut to 127 UTF-16 units.
  explicit TTrayIcon(const QString& Title, QObject* Parent = nullptr);
  ~TTrayIcon() override;

  void SetPopupMenu(QMenu* Menu) override;
  // False when the desktop has no notification area (no StatusNotifier
  // watcher and no system tray): the owner must then keep its window
  // reachable instead of hiding it to the icon.
  static bool IsSupported();
  // Whether the icon is really on the screen now.
  bool Shown() const;
  QString ToolTip() const;

  static constexpr int MaxTipLength = 127;
  // The longest prefix of Title that fits MaxTipLength units without
  // cutting a character in two.
  static QString TipText(const QString& Title);

  // What the desktop reports; public so that the owner's tests can drive it.
  void Activated(QSystemTrayIcon::ActivationReason Reason);

protected:
  void IconChanged() override;
  void DoSetVisible(bool Value) override;

private:
  std::unique_ptr<QSystemTrayIcon> FIconObject;
};
