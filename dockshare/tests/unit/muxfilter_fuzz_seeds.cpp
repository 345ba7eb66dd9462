// Writes the seed inputs of the filter's fuzz target: descriptor sets of
// cameras with both formats (with and without colour matching), one
// already filtered, and one of the largest size.
#include <cstdio>
#include <string>

#include "muxfilter_fixtures.h"

using namespace muxfix;

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const Bytes vc = video_control();
  const Bytes both = cat({vc, both_formats_streaming()});
  const Bytes sets[] = {
      config(both),
      config(cat({vc, both_formats_streaming({})})),
      config(cat({vc, filtered_streaming()})),
      config(cat({both, padding(4096 - 9 - both.size())})),
  };
  int n = 0;
  for (const Bytes &s : sets) {
    const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    const bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    if (std::fclose(f) != 0 || !ok) return 1;
  }
  return 0;
}
