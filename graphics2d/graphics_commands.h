// The game language's 2D graphics built-ins, over the 2D device in GraphicsDevice.
//
// Numbers arrive as doubles and are converted where a device is called: to int by truncation with
// saturation (NaN 0), to unsigned with negatives 0, to float by rounding. Texts are engine strings;
// the caller's text is never changed. The media loaders resolve names through the packed-media
// lookup and name the file as the game gave it in their messages. Sprite, screen-surface and font
// numbers out of range are ignored (LOADSPRITE says so); every command does nothing while no 2D
// device exists.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

// The font slot the text commands and the font-size query use; always 0..31.
extern int32_t CurrentFontIndex;

// Drawing.
void PlaceSprite(double sprite, double x, double y);
void PlaceStretchedSprite(double sprite, double x, double y, double w, double h);
void PlaceScaledSprite(double sprite, double x, double y, double scaleX, double scaleY);
void PlaceTurnedSprite(double sprite, double x, double y, double angle);
void PlaceTurnedScaledSprite(double sprite, double x, double y, double angle, double scale);
void PlaceAnimTile(double sprite, double tile, double x, double y);
void PlaceTurnedScaledTile(double sprite, double tile, double x, double y, double angle,
                           double scale);
void PlaceStretchedTile(double sprite, double tile, double x, double y, double w, double h);
void PlotPixel(double x, double y, double colour);
void PlotLine(double x1, double y1, double x2, double y2, double colour);
void FillBox(double x, double y, double w, double h, double colour);
double ReadPixelColour(double x, double y);
void SetClipWindow(double x, double y, double w, double h);
// 0: plain stores, alpha factor 1. Above 0 additive, below 0 blending, weight factor x 255 taken
// as a 16-bit number (so a factor beyond about 128 wraps) and limited to 255; alpha factor |f| <= 1.
void SetBlendMode(double factor);
void DrawText(const EngineString& text, double x, double y);
void DrawNumber(double number, double x, double y);
void BeginPolygon(double sprite);
void AddPolygonVertex(double x, double y, double u, double v, double colour);
void FinishPolygon();
void SetShadingFlag(double flag);

// Pictures and slots.
void LOADSPRITE(const EngineString& name, double sprite);
int32_t LoadSpriteWithDefaultKey(const EngineString& name, double sprite);
void LoadTileStrip(const EngineString& name, double sprite, double tileWidth, double tileHeight);
void FontFromFile(const EngineString& name, double font);
void LoadBackdropPicture(const EngineString& name);
void FadeInPicture(const EngineString& name);
void BlankDisplay();
void KeepAsBackdrop();
void CaptureSprite(double sprite, double x, double y, double w, double h);
void SetKeyColour(double colour);
void SelectFont(double font);
int32_t WriteScreenPicture(const EngineString& name);
int32_t WriteSpritePicture(const EngineString& name, double sprite);

// Queries.
double QuerySpriteSize(double sprite, double& width, double& height);
double QueryFontSize(double& width, double& height);
double QueryScreenSize(double& width, double& height);
double IsFullScreen();
double SpritesCollide(double a, double ax, double ay, double b, double bx, double by);
double TilesCollide(double a, double tileA, double ax, double ay, double b, double tileB, double bx,
                    double by);
double BoxesOverlap(double x1, double y1, double w1, double h1, double x2, double y2, double w2,
                    double h2);

// Render targets and the frame.
void MakeRenderTarget(double slot, double sprite, double w, double h);
void SelectRenderTarget(double slot);
void SetFrameRateCap(double fps);

int32_t SpriteTextureHandle(int32_t sprite);
