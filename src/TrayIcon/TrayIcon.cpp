#include "TrayIcon/TrayIcon.h"

#include "Base/Base.Resources.h"

#include <algorithm>
#include <map>
#include <mutex>

TCustomTrayIcon::TCustomTrayIcon() : FIconSize(OS().SmallIconSize()) {}

void TCustomTrayIcon::SetVisible(bool Value)
{
  if (Value == FVisible)
    return;
  FVisible = Value;
  DoSetVisible(Value);
}

void TCustomTrayIcon::SetIcon(const QIcon& Value)
{
  FIcon = Value;
  IconChanged();
}

int TrayPictureSize(const TSizeWH& IconSize)
{
  const int want = std::max(IconSize.Width, IconSize.Height);
  for (int size = 16; size <= 64; size += 4)
    if (size >= want)
      return size;
  return 64;
}

std::string TrayPictureName(int Size) { return "MAIN_TRAY_ICON_WINDOWS_" + std::to_string(Size); }

QImage TrayPicture(int Size)
{
  // Decoded once: the window and the notification-area icon both take
  // every size at start-up.
  static std::mutex lock;
  static std::map<int, QImage> decoded;
  std::lock_guard<std::mutex> guard(lock);
  if (const auto it = decoded.find(Size); it != decoded.end())
    return it->second;
  QImage image;
  if (auto data = FindResource(TrayPictureName(Size)))
    image.loadFromData(data->data(), static_cast<int>(data->size()), "PNG");
  decoded.emplace(Size, image);
  return image;
}

QIcon ProgramIcon()
{
  QIcon icon;
  for (int size = 16; size <= 64; size += 4)
    if (const QImage image = TrayPicture(size); !image.isNull())
      icon.addPixmap(QPixmap::fromImage(image));
  return icon;
}
