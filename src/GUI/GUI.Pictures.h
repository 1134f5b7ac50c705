// Pictures for widgets drawn from the program's own SVG resources by the
// engine's SVG renderer: the drawing's currentColor takes the ink asked for
// (the palette's button text, so the light and the dark look both work),
// and a disabled command gets a faded, grey picture. Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <span>
#include <string>
#include <vector>

// The SVG text drawn into a Size x Size picture (uniformly scaled, centred)
// with currentColor as Ink; a null image when the text is no SVG picture or
// the size is not positive.
QImage RenderSvgPicture(const std::string& Svg, int Size, const QColor& Ink);
// The same for the picture resource of that name (SvgByName).
QImage SvgResourcePicture(const std::string& Name, int Size, const QColor& Ink);
// A picture as a disabled command shows it: grey, at a little under half of
// its opacity.
QImage DisabledPicture(const QImage& Picture);

// The width a scaled image list takes for an asked width: walking Sizes
// upward, at the first size larger than Asked the size before it (the first
// size when Asked is below it); an asked width at or above the last size
// stays as asked.
int SnapPictureWidth(int Asked, std::span<const int> Sizes);

// An icon drawn from the picture resource at the size each use asks for,
// snapped to Sizes (in window pixels) when there are any and drawn with the
// screen's device pixels (48 at 200 % takes 96); normal, active and selected in the
// application palette's button-text colour, disabled faded. It follows
// palette changes (the ink is looked up each time a picture is asked for).
QIcon SvgResourceIcon(const std::string& Name, std::vector<int> Sizes = {});

// ---- the main window's tool bar ----

// The tool bar's pictures in the order of its image list.
enum TToolbarPicture : int { tpScan, tpHelp, tpSettings, tpProperties, tpStop, tpCatalog, ToolbarPictureCount };
// The resource name of a tool-bar picture ("" outside the list).
std::string ToolbarPictureName(int Picture);
// The tool bar's image-list width for an asked width (24, 32, 48, 64, 128).
int ToolbarPictureWidth(int Asked);
// The icon of a tool-bar picture (ToolbarPictureWidth sizes).
QIcon ToolbarIcon(int Picture);
