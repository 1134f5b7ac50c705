// The widget every window shows rich text with: it hands painting, size
// changes, keys, mouse, wheel, focus and the input method to its view core
// and lends the core the window's services (repaint, cursor, focus, colour,
// clipboard, caret timer). TVantrelHtmlView adds the HTML as lines.
#pragma once

#include "Vantrel/qt/Vantrel.CustomControl.Qt.h"
#include "Vantrel/qt/Vantrel.Ime.Qt.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QTimer;

class TVantrelHtmlViewBase : public TVantrelCustomControl {
  Q_OBJECT
public:
  explicit TVantrelHtmlViewBase(QWidget* parent = nullptr);
  ~TVantrelHtmlViewBase() override;

  // Null while empty, after a failed parse or while an SVG picture shows.
  TVantrelDocument* Document() const
  {
    SyncCanvas();
    return FCore ? FCore->Document() : nullptr;
  }
  TVantrelHtmlViewCore* Core() const { return FCore.get(); }
  // Sets the base URL and the HTML together and reloads once.
  void LoadHtml(const std::string& html, const std::string& baseUrl = {});
  // An image documents reach as "#" + name; it survives reloads.
  void RegisterImage(const std::string& name, TByteSpan bytes);
  // The height (widget pixels) the content needs at the widget's width.
  int ContentHeight() const;
  // The height (widget pixels) the content needs at another width.
  int ContentHeightForWidth(int width) const;

  std::string BaseUrl() const { return FCore->BaseUrl(); }
  void SetBaseUrl(const std::string& url) { FCore->SetBaseUrl(url); }
  std::string UserCss() const { return FCore->UserCss(); }
  void SetUserCss(const std::string& css) { FCore->SetUserCss(css); }
  double Zoom() const { return FCore->Zoom(); }
  void SetZoom(double zoom) { FCore->SetZoom(zoom); }
  TVantrelColorScheme ColorScheme() const { return FCore ? FCore->GetColorScheme() : pcsAuto; }
  void SetColorScheme(TVantrelColorScheme scheme) { FCore->SetColorScheme(scheme); }
  TVantrelClickTrigger ClickTrigger() const { return FCore ? FCore->GetClickTrigger() : pctMouseUp; }
  void SetClickTrigger(TVantrelClickTrigger trigger) { FCore->SetClickTrigger(trigger); }
  bool HasBorder() const { return FBorder; }
  void SetBorder(bool border);
  // After the window's properties are set: loads the lines when there are any.
  void Loaded() { FCore->Loaded(); }

  // The view's events; Sender is the widget.
  std::function<void(TVantrelHtmlViewBase* sender, TVantrelElement* element, const std::string& url)> OnAnchorClick;
  std::function<bool(TVantrelHtmlViewBase* sender, TVantrelElement* element)> OnElementClick;
  // Resources whose URL has a scheme: the handler fills data and sets success.
  std::function<void(TVantrelHtmlViewBase* sender, const std::string& url, TBytes& data, bool& success)> OnFetchUrl;
  std::function<void(TVantrelHtmlViewBase*sender)> OnBeforeParse, OnAfterParse, OnBeforePaint, OnAfterPaint,
      OnScrollChanged;
  // Runs before the view sees the wheel; true keeps the view from scrolling or zooming.
  std::function<bool(TVantrelHtmlViewBase* sender, int delta, Qt::KeyboardModifiers modifiers, QPoint pos)>
      OnMouseWheel;

  QSize sizeHint() const override { return QSize(400, 300); }
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  TVantrelImeAnchor* ImeAnchor() const { return FIme.get(); }
  QTimer* CaretTimer() const { return FCaretTimer; }
  static constexpr int CaretInterval = 530;

protected:
  void PaintContent(TVantrelPaintTarget& target, const QRect& deviceClip) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void DoMouseLeave() override;
  void CanvasReleasing() override;

private:
  // After a change of canvas the content is made again on the new one.
  void SyncCanvas() const;
  void Press(QMouseEvent* event);
  void SyncTimers();
  void DrawFrame(TVantrelPaintTarget& target);
  bool CaretRect(QRect& rect);

  std::unique_ptr<TVantrelHtmlViewCore> FCore;
  std::unique_ptr<TVantrelImeAnchor> FIme;
  QTimer* FCaretTimer = nullptr;
  QTimer* FAutoscrollTimer = nullptr;
  QTimer* FFadeTimer = nullptr;
  QTimer* FAnimationTimer = nullptr;
  bool FBorder = true;
  // Click counting for double, triple and quadruple presses.
  int FClicks = 0;
  QElapsedTimer FLastPress;
  QPoint FLastPressPos;
  quint64 FLastPressStamp = 0;
};

class TVantrelHtmlView : public TVantrelHtmlViewBase {
  Q_OBJECT
public:
  using TVantrelHtmlViewBase::TVantrelHtmlViewBase;
  // The HTML as lines; assigning copies them and reloads.
  QStringList Lines() const;
  void SetLines(const QStringList& lines);
};

// Binds the engine's text inputs and text areas to the desktop's clipboard
// (QClipboard) for the whole process: Ctrl+C, Ctrl+X and Ctrl+V in them go
// through it. The program's start-up calls it once the application object
// exists; DoneHtmlViewClipboard unbinds it before the application goes.
void InitHtmlViewClipboard();
void DoneHtmlViewClipboard();
