#pragma once

// A benchmark program whose code needs the Qt event loop (coroutines, buckets, timers).

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#define MELVORA_QT_BENCHMARK_MAIN()            \
    int main(int argc, char** argv) {          \
        QCoreApplication app(argc, argv);      \
        ::benchmark::Initialize(&argc, argv);  \
        ::benchmark::RunSpecifiedBenchmarks(); \
        ::benchmark::Shutdown();               \
        return 0;                              \
    }
