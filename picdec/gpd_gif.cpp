// GIF path (being written).
#include "gpd_gif.h"

extern "C" {
GPD_GifFileRec *GifFile;
int32_t GIFmode;
int32_t _GifError;
GPD_Roi frame_roi;
uint32_t FileHandle;

GPD_GifFileRec *DGifProcess(GPD_AddrInfo *, uint32_t, uint32_t, GPD_Roi *) { return nullptr; }
int32_t DGifGetDuration(void) { return GifFile ? int32_t(GifFile->DelayTime) : -1; }
int32_t DGifSetMode(int32_t mode) { return GIFmode = mode; }
}
