// The virtual webcam's stream end to end on loopback: frames per second that
// reach the remote host against the streamer's pacing (a frame every third
// 16 ms period, ~20.8/s), frames the streamer took that never arrived whole,
// and the latency from the streamer taking a frame to its complete arrival.
// Run it in a private network namespace under the umockdev preload, e.g.:
//   unshare -n sh dockshare/tests/net/netns.sh platform/usbemu/tests/run_wrapped.sh build/bench/dock/vcam_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "uvc_cam.h"
#include "v4l2model/v4l2model.h"
#include "webcam_host.h"

using Clock = std::chrono::steady_clock;

namespace {

std::mutex g_mu;
std::map<long, Clock::time_point> g_taken;  // frame sequence -> when the streamer took it
camdev_frame_source g_capture;

void* timed_take(const uint8_t** data, uint32_t* size) {
  void* f = g_capture.take(data, size);
  if (f) {
    long seq = v4l2model::frame_sequence(*data, *size);
    std::lock_guard<std::mutex> l(g_mu);
    g_taken[seq] = Clock::now();
  }
  return f;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = size_t(p * double(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

bool run(uint8_t frame_index, const char* name, double seconds) {
  v4l2model::Camera camera;
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_taken.clear();
  }
  WebcamHost host;
  if (!host.connect(5000) || !host.commit(frame_index) || !host.start_stream()) {
    fprintf(stderr, "%s: stream did not start\n", name);
    return false;
  }
  struct Arrival {
    long seq;
    Clock::time_point at;
    size_t bytes;
  };
  std::vector<Arrival> got;
  auto end = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  bool ok = true;
  while (Clock::now() < end && ok)
    ok = host.collect(1, 2000, [&](const remotehost::UvcFrame& f) {
      got.push_back({v4l2model::frame_sequence(f.bytes.data(), f.bytes.size()), Clock::now(), f.bytes.size()});
    });
  host.stop_stream();
  const int skipped = g_camdev.skip_cnt;  // periods the pacing skipped (kept after the stop)
  host.disconnect();
  host.shut_down();
  if (got.size() < 3) {
    fprintf(stderr, "%s: only %zu frames arrived\n", name, got.size());
    return false;
  }
  // Steady state: from the first frame that arrived to the last.
  long first = got.front().seq, last = got.back().seq;
  std::vector<double> lat;
  size_t bytes = 0;
  int lost = 0, taken = 0;
  {
    std::lock_guard<std::mutex> l(g_mu);
    std::map<long, bool> arrived;
    for (auto& a : got) {
      arrived[a.seq] = true;
      auto t = g_taken.find(a.seq);
      if (t != g_taken.end()) lat.push_back(ms(a.at - t->second));
      bytes += a.bytes;
    }
    for (auto& [seq, when] : g_taken)
      if (seq >= first && seq <= last) {
        taken++;
        if (!arrived.count(seq)) lost++;
      }
  }
  double span = ms(got.back().at - got.front().at) / 1000.0;
  double fps = double(got.size() - 1) / span;
  printf("%-9s frames %4zu  %6.2f frames/s (paced %.2f)  taken %4d lost %d  latency median %.2f ms p99 %.2f ms  "
         "mean frame %zu bytes  skipped periods %d\n",
         name, got.size(), fps, 1000.0 / UVC_FRAME_PERIOD_MS, taken, lost, pct(lat, 0.5), pct(lat, 0.99), bytes / got.size(),
         skipped);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (!v4l2model::Camera::preload_active()) {
    fprintf(stderr, "run under the umockdev preload (see the file's head)\n");
    return 2;
  }
  g_capture = g_camdev_frames;
  g_camdev_frames.take = timed_take;
  bool ok = run(3, "640x480", seconds);
  ok = run(4, "1280x720", seconds) && ok;
  g_camdev_frames = g_capture;
  return ok ? 0 : 1;
}
