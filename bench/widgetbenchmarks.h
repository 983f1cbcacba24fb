#pragma once

// Runs the registered benchmarks inside a widget application on the offscreen platform, so
// benchmarks of widgets measure drawing and layout without a display.
int runWidgetBenchmarks(int argc, char **argv);
