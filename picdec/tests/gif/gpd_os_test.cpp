// CRC services and the decoder interrupt path over the OS layer stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture.h"
#include "gpd_api.h"
#include "gpd_os.h"
#include "kvos.h"

using gpdtest::StdoutCapture;

namespace {

uint32_t crc_ref(const std::vector<uint8_t> &b) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t x : b) {
    c ^= x;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

TEST(Crc, CheckValueAndEmpty) {
  const char *s = "123456789";
  EXPECT_EQ(KApi_GPD_Input_GetCRCResult(reinterpret_cast<const uint8_t *>(s), 9), 0xCBF43926u);
  EXPECT_EQ(KApi_GPD_Input_GetCRCResult(reinterpret_cast<const uint8_t *>(s), 0), 0u);
  EXPECT_EQ(KApi_GPD_Input_GetCRCResult(nullptr, 9), 0u);
  EXPECT_EQ(KApi_GPD_GetCRCResult(reinterpret_cast<const uint8_t *>(s), 0, 3, 0), 0u);
}

// Picture CRC: rows of width x bytes per pixel, padding to a multiple of 8
// left out.
TEST(Crc, PictureRowsSkipPadding) {
  struct Case {
    uint32_t width, format, rows;
  } cases[] = {{3, 0, 5}, {4, 0, 5}, {5, 1, 3}, {4, 2, 7}, {7, 4, 4}, {1, 9, 3}, {8, 4, 2}};
  for (const Case &c : cases) {
    static const uint32_t bpp[6] = {4, 2, 2, 2, 1, 2};
    uint32_t B = c.format < 6 ? bpp[c.format] : 1;
    uint32_t row = c.width * B, pitch = (row + 7) & ~7u;
    std::vector<uint8_t> buf(pitch * c.rows);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> covered;
    for (uint32_t r = 0; r < c.rows; r++) covered.insert(covered.end(), &buf[r * pitch], &buf[r * pitch + row]);
    EXPECT_EQ(KApi_GPD_GetCRCResult(buf.data(), uint32_t(buf.size()), c.width, c.format), crc_ref(covered))
        << "width " << c.width << " format " << c.format;
  }
  // 3 pixels in format 0: bytes 0-11, 16-27, 32-43 of a 48-byte picture.
  std::vector<uint8_t> pic(48, 0);
  for (int i = 0; i < 48; i++) pic[i] = uint8_t(i);
  std::vector<uint8_t> want;
  for (int base : {0, 16, 32})
    for (int i = 0; i < 12; i++) want.push_back(uint8_t(base + i));
  EXPECT_EQ(KApi_GPD_GetCRCResult(pic.data(), 48, 3, 0), crc_ref(want));
  // 4 pixels: the whole length at once.
  EXPECT_EQ(KApi_GPD_GetCRCResult(pic.data(), 48, 4, 0), crc_ref(pic));
}

// The interrupt calls as a state table: OS layer results, the call, its
// result and the exact lines printed.
struct IsrStep {
  int attach, detach, enable, disable;  // OS layer results
  bool do_enable;                       // KApi_GPD_EnableISR, else KApi_GPD_DisableISR
  int32_t result;
  const char *printed;
};

const char kEnableFail[] = "KApi_GPD_EnableISR : Fail!!!!\n";
const char kDisableFail[] = "KApi_GPD_DisableISR : Fail!!!!\n";

void run_steps(const std::vector<IsrStep> &steps) {
  int i = 0;
  for (const IsrStep &s : steps) {
    kvos_set_result(KVOS_CALL_ATTACH, s.attach);
    kvos_set_result(KVOS_CALL_DETACH, s.detach);
    kvos_set_result(KVOS_CALL_ENABLE, s.enable);
    kvos_set_result(KVOS_CALL_DISABLE, s.disable);
    StdoutCapture cap;
    int32_t r = s.do_enable ? KApi_GPD_EnableISR(nullptr) : KApi_GPD_DisableISR();
    std::string out = cap.finish();
    EXPECT_EQ(r, s.result) << "step " << i;
    EXPECT_EQ(out, s.printed) << "step " << i;
    i++;
  }
}

TEST(Interrupt, EnableDisableStateTable) {
  kvos_reset();
  const int32_t ef = int32_t(strlen(kEnableFail)), df = int32_t(strlen(kDisableFail));
  run_steps({
      // Disabled at load.
      {1, 1, 1, 1, false, df, "GPD ISR has been disabled!!\nKApi_GPD_DisableISR : Fail!!!!\n"},
      // Attach refused.
      {0, 1, 1, 1, true, ef, "KDrv_GPD_EnableISR Failed!!\nKApi_GPD_EnableISR : Fail!!!!\n"},
      // Attached, but unmasking refused: still disabled.
      {1, 1, 0, 1, true, ef,
       "Attach GPD ISR Success!!\nKDrv_GPD_EnableISR Failed!!\nKApi_GPD_EnableISR : Fail!!!!\n"},
      {1, 1, 1, 1, false, df, "GPD ISR has been disabled!!\nKApi_GPD_DisableISR : Fail!!!!\n"},
      {1, 1, 1, 1, true, 1, "Attach GPD ISR Success!!\nKDrv_GPD_EnableISR : Success!!\n"},
      // Enabling twice.
      {1, 1, 1, 1, true, ef, "GPD ISR has been enabled!!\nKApi_GPD_EnableISR : Fail!!!!\n"},
      // Masking refused: no message of its own, still enabled.
      {1, 1, 1, 0, false, df, "KApi_GPD_DisableISR : Fail!!!!\n"},
      // Detach refused after masking: still enabled.
      {1, 0, 1, 1, false, df, "Disable GPD ISR Success!!\nKApi_GPD_DisableISR : Fail!!!!\n"},
      {1, 1, 1, 1, false, 1, "Disable GPD ISR Success!!\nKDrv_GPD_DisableISR : Success!!\n"},
      {1, 1, 1, 1, false, df, "GPD ISR has been disabled!!\nKApi_GPD_DisableISR : Fail!!!!\n"},
  });
}

int g_callbacks;
void user_cb() { g_callbacks++; }

TEST(Interrupt, DeliveryCallsHandlerAndCallbackAndUnmasks) {
  kvos_reset();
  g_callbacks = 0;
  {
    StdoutCapture cap;
    ASSERT_EQ(KApi_GPD_EnableISR(user_cb), 1);
  }
  StdoutCapture cap;
  EXPECT_EQ(kvos_raise_interrupt(GPD_IRQ), 1);
  EXPECT_EQ(cap.finish(), "_GPD_ISRHandler: IsrNum = 155\n");
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(kvos_interrupt_enabled(GPD_IRQ), 1);  // the proxy unmasked the line again
  {
    // Enabling again with no callback fails and keeps the callback.
    StdoutCapture c2;
    KApi_GPD_EnableISR(nullptr);
  }
  {
    StdoutCapture c3;
    ASSERT_EQ(KApi_GPD_DisableISR(), 1);
  }
  EXPECT_EQ(kvos_raise_interrupt(GPD_IRQ), 0);  // detached
  EXPECT_EQ(g_callbacks, 1);
  StdoutCapture c4;
  verGPD_ISR_CB();
  EXPECT_EQ(c4.finish(), "verGPD_ISR_CB()!!!!!!!!!\n");
}

TEST(Mutex, WrappersForwardToTheOsLayer) {
  int id = OSAL_GPD_MutexCreate("gpd");
  EXPECT_GT(id, 0);
  EXPECT_EQ(OSAL_GPD_MutexObtain(id, 10), 1);
  EXPECT_EQ(OSAL_GPD_MutexObtain(id, 1), 0);  // held: the wait runs out
  EXPECT_EQ(OSAL_GPD_MutexRelease(id), 1);
  EXPECT_EQ(OSAL_GPD_MutexRelease(id), 0);
  EXPECT_EQ(OSAL_GPD_MutexDelete(id), 1);
  EXPECT_EQ(OSAL_GPD_MutexDelete(id), 0);
}

TEST(MemoryDump, PrintsSixteenBytesALine) {
  uint32_t pa = 0;
  uint8_t *p = static_cast<uint8_t *>(kvos_alloc(32, 0, &pa));
  for (int i = 0; i < 32; i++) p[i] = uint8_t(i);
  uint32_t va = uint32_t(reinterpret_cast<uintptr_t>(p));
  StdoutCapture cap;
  _GPD_PrintMem(va, 17);
  std::string out = cap.finish();
  std::string sep(59, '=');
  char head[64];
  snprintf(head, sizeof head, "print memory addr=0x%lx, size=0x%lx\n", static_cast<unsigned long>(va), 17ul);
  std::string want = sep + "\n" + head + sep + "\n" +
                     "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
                     "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f \n" +
                     sep + "\n";
  EXPECT_EQ(out, want);
}

}  // namespace
