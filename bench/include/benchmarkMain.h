#pragma once
// The main of a Google Benchmark program that also answers --version as every
// program of the tree does, before the library reads the other flags.
#include <cstring>
#include <iostream>

#include <benchmark/benchmark.h>

#include "zanthic/app/Version.h"

// Whether argv asks for the version; if so it is printed as "NAME (zanthic) V".
inline bool printedVersion(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << name << " (zanthic) " << zanthic::app::versionText() << std::endl;
            return true;
        }
    }
    return false;
}

// Runs the registered benchmarks with the library's flags; 1 for a flag it
// does not know.
inline int runBenchmarks(int argc, char** argv, const char* name,
                         benchmark::BenchmarkReporter* reporter = nullptr) {
    if (printedVersion(argc, argv, name)) return 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}
