// What the Google Benchmark programs share: repeated runs reported by their median, a console
// report that also hands each median to the program for its ratio table, a lookup that reads 0 for
// a figure never measured, and the main that runs the whole program.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_util {

// Wall-clock time, `repetitions` runs, and only their aggregates (mean, median, spread) reported.
inline benchmark::internal::Benchmark* MedianOfRepetitions(benchmark::internal::Benchmark* b,
                                                           int repetitions) {
  return b->UseRealTime()->Repetitions(repetitions)->ReportAggregatesOnly(true);
}

// The usual console report (tabular when standard output is not a terminal). Every median
// aggregate of a run without error also goes to Median, its name "<key>/<contender>" split at the
// last '/'.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      const size_t slash = name.rfind('/');
      Median(run, name.substr(0, slash), name.substr(slash + 1));
    }
  }

 protected:
  virtual void Median(const Run& run, const std::string& key, const std::string& contender) = 0;
};

// The figure kept under `name`, or 0 when there is none.
inline double FigureOr0(const std::map<std::string, double>& figures, const char* name) {
  const auto it = figures.find(name);
  return it == figures.end() ? 0.0 : it->second;
}

// The program: registers the benchmarks, runs those the command line selects and reports them
// through a Reporter. 1 for arguments it does not know.
template <typename Reporter>
int RunBenchmarks(int argc, char** argv, void (*registerAll)()) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_util
