/*
 * Drives a QSystemTrayIcon from the state kept in the base class. Changes of icon, menu and
 * visibility arrive through the overridden hooks, and clicks go back to the owner through OnClick.
 * Visible() tells what the owner asked for, Shown() what Qt reports.
 */
#include "TrayIcon/TrayIcon.Qt.h"

TTrayIcon::TTrayIcon(const QString& Title, QObject* Parent)
    : QObject(Parent), FIconObject(std::make_unique<QSystemTrayIcon>())
{
  FIconObject->setToolTip(TipText(Title));
  connect(FIconObject.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason r) { Activated(r); });
  IconChanged();
}

TTrayIcon::~TTrayIcon()
{
  FIconObject->hide();
}

QString TTrayIcon::TipText(const QString& Title)
{
  if (Title.size() <= MaxTipLength)
    return Title;
  int n = MaxTipLength;
  // With an emoji at units 126 and 127, the cut at 127 would keep just its first half, so the
  // prefix ends at 126.
  if (Title.at(n - 1).isHighSurrogate())
    --n;
  return Title.left(n);
}

bool TTrayIcon::IsSupported()
{
  return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TTrayIcon::Shown() const
{
  return FIconObject->isVisible();
}

QString TTrayIcon::ToolTip() const
{
  return FIconObject->toolTip();
}

void TTrayIcon::SetPopupMenu(QMenu* Menu)
{
  TCustomTrayIcon::SetPopupMenu(Menu);
  FIconObject->setContextMenu(Menu);
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason Reason)
{
  // Trigger is the left click; the context menu opens by itself.
  if (Reason == QSystemTrayIcon::Trigger && OnClick)
    OnClick();
}

void TTrayIcon::IconChanged()
{
  FIconObject->setIcon(FIcon);
}

void TTrayIcon::DoSetVisible(bool Value)
{
  // Without a notification area the wish is kept and nothing is shown.
  if (Value && IsSupported())
    FIconObject->show();
  else
    FIconObject->hide();
}
