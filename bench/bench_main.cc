// Main of the benchmark program: loads the base services as the module does, silences the
// log sink (unless QX_LOG_LEVEL is set) and runs the benchmarks.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "frame/base_services.h"

int main(int argc, char** argv) {
  if (!getenv("QX_LOG_LEVEL")) QX_LogSetLevel(QX_LOG_LEVEL_NONE);
  LoadBaseServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
