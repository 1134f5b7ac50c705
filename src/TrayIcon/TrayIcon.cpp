#include "TrayIcon/TrayIcon.h"

#include "Base/Base.Resources.h"
#include "Base/Base.Thread.h"

#include <QIconEngine>
#include <QPainter>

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

std::string TrayPictureName(int Size)
{
  return "MAIN_TRAY_ICON_WINDOWS_" + std::to_string(Size);
}

namespace {

// Every size of the program's picture, decoded once (the window and the
// notification-area icon both take them), and the helper that decodes them
// ahead of the window (it goes first, waiting for the helper).
struct TProgramPictures {
  std::mutex Lock;
  std::map<int, QImage> Decoded;
  THelperWork Helper;
};

TProgramPictures& Pictures()
{
  static TProgramPictures pictures;
  return pictures;
}

constexpr int SmallestPicture = 16, LargestPicture = 64, PictureStep = 4;

// The program's icon, its pictures put in when it is first drawn, measured
// or asked whether it has any: making it decodes nothing, so that the
// window can take it before the pictures are ready.
class TProgramIconEngine : public QIconEngine {
public:
  QIconEngine* clone() const override { return new TProgramIconEngine(*this); }
  void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override
  {
    Icon().paint(Painter, Rect, Qt::AlignCenter, Mode, State);
  }
  QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
  {
    return Icon().pixmap(Size, Mode, State);
  }
  QSize actualSize(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
  {
    return Icon().actualSize(Size, Mode, State);
  }
  QList<QSize> availableSizes(QIcon::Mode Mode, QIcon::State State) override
  {
    return Icon().availableSizes(Mode, State);
  }
  bool isNull() override { return Icon().isNull(); }
  QString key() const override { return QStringLiteral("MirevaneProgramIcon"); }

private:
  QIcon FIcon;
  bool FMade = false;

  const QIcon& Icon()
  {
    if (!FMade) {
      FMade = true;
      for (int size = SmallestPicture; size <= LargestPicture; size += PictureStep)
        if (const QImage image = TrayPicture(size); !image.isNull())
          FIcon.addPixmap(QPixmap::fromImage(image));
    }
    return FIcon;
  }
};

} // namespace

QImage TrayPicture(int Size)
{
  TProgramPictures& pictures = Pictures();
  {
    std::lock_guard<std::mutex> guard(pictures.Lock);
    if (const auto it = pictures.Decoded.find(Size); it != pictures.Decoded.end())
      return it->second;
  }
  // Decoded outside the lock, so that a caller never waits for a helper
  // that the system does not run just then; the first decoded is kept.
  QImage image;
  if (auto data = FindResource(TrayPictureName(Size)))
    image.loadFromData(data->data(), static_cast<int>(data->size()), "PNG");
  std::lock_guard<std::mutex> guard(pictures.Lock);
  return pictures.Decoded.emplace(Size, image).first->second;
}

void PrepareProgramPictures()
{
  Pictures().Helper.Start([] {
    for (int size = SmallestPicture; size <= LargestPicture; size += PictureStep)
      TrayPicture(size);
  });
}

void WaitForProgramPictures()
{
  Pictures().Helper.Wait();
}

QIcon ProgramIcon()
{
  return QIcon(new TProgramIconEngine);
}
