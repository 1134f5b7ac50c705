// The notification-area icon: a picture, a tooltip, a context menu and a
// click event, shown or hidden by its owner (the main window).
#pragma once

#include "OSUtil/OSUtil.h"

#include <functional>

#include <QIcon>
#include <QImage>
#include <QMenu>

class TCustomTrayIcon {
public:
  TCustomTrayIcon();
  virtual ~TCustomTrayIcon() = default;
  TCustomTrayIcon(const TCustomTrayIcon&) = delete;
  TCustomTrayIcon& operator=(const TCustomTrayIcon&) = delete;

  bool Visible() const { return FVisible; }
  // Adds the icon to the notification area or removes it; setting the same
  // value again does nothing.
  void SetVisible(bool Value);

  const QIcon& Icon() const { return FIcon; }
  void SetIcon(const QIcon& Value);

  // The menu a right click opens (not owned); none by default.
  QMenu* PopupMenu() const { return FPopupMenu; }
  virtual void SetPopupMenu(QMenu* Menu) { FPopupMenu = Menu; }

  // The size of a small icon, taken from the OS services at creation.
  virtual TSizeWH GetIconSize() const { return FIconSize; }
  virtual bool HasPopupEvents() const { return false; }
  // Whether the desktop has a notification area the icon can live in.
  static bool IsSupported() { return true; }

  // A left click on the icon.
  std::function<void()> OnClick;

protected:
  virtual void IconChanged() = 0;
  virtual void DoSetVisible(bool Value) = 0;

  bool FVisible = false;
  QIcon FIcon;
  QMenu* FPopupMenu = nullptr;
  TSizeWH FIconSize;
};

// The first of 16, 20, ... 64 that holds a square of the icon size's larger
// side (64 when none does).
int TrayPictureSize(const TSizeWH& IconSize);
// The name of the picture resource of that size.
std::string TrayPictureName(int Size);
// The picture resource of that size, decoded; null when it is missing or
// unreadable.
QImage TrayPicture(int Size);
// Every size of the program's picture in one icon (the window's icon); the
// pictures are decoded when the icon is first drawn or asked about.
QIcon ProgramIcon();
// Decodes every size of the picture on a helper thread, so that the icon
// finds them decoded; a second call changes nothing. WaitForProgramPictures
// joins the helper.
void PrepareProgramPictures();
void WaitForProgramPictures();
