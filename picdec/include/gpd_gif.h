/* GIF reader and the GIF decode path of the picture decoder. */
#ifndef GPD_GIF_H
#define GPD_GIF_H

#include <stdint.h>

#include "gpd_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These values match giflib's decoder error numbers, so the gaps between them are codes that are
   not defined here. */
#define GPD_GIF_ERR_READ 102
#define GPD_GIF_ERR_SIGNATURE 103
#define GPD_GIF_ERR_RECORD 107
#define GPD_GIF_ERR_STATE 111

#define GPD_GIF_FILE_STATE_READ 8

/* Numbering follows giflib, where 1 is the screen descriptor; here that has its own call,
   DGifGetScreenDesc. */
#define GPD_GIF_RECORD_UNDEFINED 0
#define GPD_GIF_RECORD_IMAGE 2
#define GPD_GIF_RECORD_EXTENSION 3
#define GPD_GIF_RECORD_TERMINATE 4

/* Polls of the frame-done flag before a frame decode gives up; after the
 * first GPD_GIF_FAST_POLLS the polls are 10 us apart. */
#define GPD_GIF_DONE_POLLS 50000u
/* With the 50000 limit above, the remaining 49936 polls wait 10 us each, so a stuck frame costs
   about half a second. */
#define GPD_GIF_FAST_POLLS 64u

typedef struct {
  int32_t ColorCount;
  int32_t BitsPerPixel;
  /* Entry i starts at byte 3 * i, so a full table of 256 colours spans 768 bytes. */
  const uint8_t *Colors; /* R, G, B per entry */
} GPD_ColorMapObject;

/* Declared ahead because the callback type names the record, while the record reaches the callback
   through GPD_GifPrivate. */
struct GPD_GifFileRec;
typedef uint32_t (*GPD_GifReadFn)(struct GPD_GifFileRec *file, uint8_t *dst, uint32_t n);

typedef struct {
  uint32_t FileState;
  uint32_t FileHandle;
  GPD_GifReadFn Read;
  /* A GIF sub-block has at most 255 data bytes; with its length byte it fills this exactly. */
  uint8_t ExtBuf[256];
} GPD_GifPrivate;

typedef struct GPD_GifFileRec {
  uint32_t SWidth;
  uint32_t SHeight;
  uint32_t SColorResolution;
  uint32_t SBackGroundColor;
  uint32_t SAspect;
  GPD_ColorMapObject *SColorMap;
  uint32_t Spare0;
  uint32_t ILeft;
  uint32_t ITop;
  uint32_t IWidth;
  uint32_t IHeight;
  uint32_t IInterlace;
  /* In GIF, a local table replaces the screen's for its own image only. */
  GPD_ColorMapObject *IColorMap;
  uint32_t GcbSeen;
  uint32_t Disposal;
  uint32_t DelayTime;
  /* Needed beside TransIndex because index 0 is a valid transparent colour. */
  uint32_t TransFlag;
  uint32_t TransIndex;
  uint32_t Spare1;
  uint32_t ReadPos;
  GPD_GifPrivate *Private;
  int32_t Status;
  uint32_t AppExtSeen;
} GPD_GifFileRec;

extern GPD_GifFileRec *GifFile;
extern int32_t GIFmode;
extern int32_t _GifError;
extern GPD_Roi frame_roi;
extern uint32_t FileHandle;

GPD_GifFileRec *DGifOpenFileHandle(uint32_t handle, GPD_GifReadFn read, uint32_t input_va);
int32_t DGifGetScreenDesc(GPD_GifFileRec *file);
int32_t DGifGetRecordType(GPD_GifFileRec *file, int32_t *type);
int32_t DGifGetImageDesc(GPD_GifFileRec *file);
int32_t DGifGetExtension(GPD_GifFileRec *file, int32_t *code, uint8_t **block);
int32_t DGifGetExtensionNext(GPD_GifFileRec *file, uint8_t **block);
/* GIF stores words low byte first: bytes 0x40, 0x01 mean 320. */
int32_t DGifReadWord(GPD_GifFileRec *file, uint32_t *value);
uint32_t READ_ram(GPD_GifFileRec *file, uint8_t *dst, uint32_t n);
uint32_t read_byte(GPD_GifFileRec *file, uint8_t *dst, uint32_t n);
int32_t BitSize(int32_t n);
GPD_ColorMapObject *MakeMapObject(int32_t count, const uint8_t *colours);
int32_t FreeMapObject(void);
int32_t DGifGetDuration(void);
int32_t DGifSetMode(int32_t mode);
int32_t GifLastError(void);
int32_t PrintGifError(int32_t arg);

/* A new picture replaces the GIF being decoded frame by frame. */
void gpd_gif_forget(void);

GPD_GifFileRec *DGifProcess(GPD_AddrInfo *addr, uint32_t format, uint32_t mode, GPD_Roi *roi);
void FillBkColor(GPD_GifFileRec *file, uint32_t canvas_va, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t pitch);
/* Converts one colour; in YUYV and YVYU output two neighbouring pixels share one u and v. */
void rgb2yuv(int32_t r, int32_t g, int32_t b, uint8_t *y, uint8_t *u, uint8_t *v);
void GetFrameROI(GPD_Roi *out, GPD_GifFileRec *file, uint32_t x, uint32_t y, uint32_t w, uint32_t h);

#ifdef __cplusplus
}
#endif

#endif
