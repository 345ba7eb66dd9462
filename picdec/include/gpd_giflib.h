/* giflib's colour quantiser and 8x8 font, which the library carries under
 * giflib's older names (GifQuantizeBuffer as QuantizeBuffer, GifDrawText8x8
 * as DrawText, GifAsciiTable8x8 as AsciiTable, ...); the decoder itself does
 * not call them. The colour and image records are giflib's (gif_lib.h). */
#ifndef GPD_GIFLIB_H
#define GPD_GIFLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct GifColorType;
struct SavedImage;

#define GPD_GIF_FONT_WIDTH 8
#define GPD_GIF_FONT_HEIGHT 8

int QuantizeBuffer(unsigned int Width, unsigned int Height, int *ColorMapSize, uint8_t *RedInput,
                   uint8_t *GreenInput, uint8_t *BlueInput, uint8_t *OutputBuffer,
                   struct GifColorType *OutputColorMap);

extern const unsigned char AsciiTable[][GPD_GIF_FONT_WIDTH];
void DrawText(struct SavedImage *Image, const int x, const int y, const char *legend, const int color);
void DrawBox(struct SavedImage *Image, const int x, const int y, const int w, const int d, const int color);
void DrawRectangle(struct SavedImage *Image, const int x, const int y, const int w, const int d,
                   const int color);
void DrawBoxedText(struct SavedImage *Image, const int x, const int y, const char *legend, const int border,
                   const int bg, const int fg);

#ifdef __cplusplus
}
#endif

#endif
