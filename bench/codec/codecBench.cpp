// packMessage and unpackMessage of a VGA frame and of a list of 10 regions,
// each beside a memcpy of its encoded bytes and beside Avro C's generic value
// API on the same record, in one run. Prints the ratios at the end (medians
// when run with --benchmark_repetitions).
//
// Every contender but memcpy makes a new result each time (message, record,
// body), as the services do. The three packMessage runs differ only in the
// heap's history (the previous message freed first, still held, or freed
// with the record and the sender's copy as publish does); "faults" counts
// the page faults per packed message, which ZANTHIC_HEAP_REUSE=0 brings back.
//
// glibc 2.36 copies large blocks with rep movsb, which on some AMD EPYC parts
// runs many times slower for some placements of source and destination; the
// placements depend on the heap's history, so for comparable figures run with
//   GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=4294967295
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "AvroCRecords.h"
#include "zanthic/messageCodec.h"
#include "benchmarkMain.h"

namespace {

ImageRecord vgaFrame() {
    ImageRecord r{};
    r.sourceId = "cam0";
    r.width = 640;
    r.height = 480;
    r.nChannels = 3;
    r.widthStep = 1920;
    r.data.resize(640 * 480 * 3);
    std::iota(r.data.begin(), r.data.end(), 0);
    return r;
}

ImageRegionListRecord tenRegions() {
    ImageRegionListRecord r{};
    r.sourceId = "cam0";
    r.detectorId = "faceDetect0";
    for (int i = 0; i < 10; ++i) r.regions.push_back({0, 40 * i, 30 * i + 7, 60 + i, 60 + i});
    return r;
}

template <class T>
void memcpyOfEncoding(benchmark::State& state, T record) {
    const qpid::messaging::Message body = packMessage(&record);
    std::vector<char> dest(body.getContentSize());
    for (auto _ : state) {
        std::memcpy(dest.data(), body.getContentPtr(), body.getContentSize());
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.getContentSize()));
}

// Minor page faults of this thread so far: a fault per frame means the heap
// gave memory back to the kernel and takes it again for the next frame.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct FaultsPerIteration {
    benchmark::State& state;
    long before = minorFaults();
    ~FaultsPerIteration() {
        state.counters["faults"] = benchmark::Counter(static_cast<double>(minorFaults() - before),
                                                      benchmark::Counter::kAvgIterations);
    }
};

// The previous message is freed before the next one is made.
template <class T>
void pack(benchmark::State& state, T record) {
    FaultsPerIteration faults{state};
    for (auto _ : state) {
        qpid::messaging::Message message = packMessage(&record);
        benchmark::DoNotOptimize(message.getContentPtr());
    }
}

// The heap's history of CameraService::publish: a new record holds a copy
// of the pixels, its message is packed and its bytes copied once more (as the
// sender does), and all three are freed before the next frame. Only the
// packing is timed; the faults count all of it.
template <class T>
void packAsPublished(benchmark::State& state, T record) {
    FaultsPerIteration faults{state};
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = std::make_unique<T>(record);
        state.ResumeTiming();
        qpid::messaging::Message message = packMessage(copy.get());
        state.PauseTiming();
        {
            std::vector<char> sent(message.getContentPtr(),
                                   message.getContentPtr() + message.getContentSize());
            benchmark::DoNotOptimize(sent.data());
            message = qpid::messaging::Message();
            copy.reset();
        }
        state.ResumeTiming();
    }
}

// As a service packs: the message sent last is still held (by the sender or
// the caller) while the next one is made, so the heap cannot hand the same
// block back and each body lands in memory that was not written before.
template <class T>
void packKeepingPrevious(benchmark::State& state, T record) {
    FaultsPerIteration faults{state};
    qpid::messaging::Message previous;
    for (auto _ : state) {
        qpid::messaging::Message message = packMessage(&record);
        benchmark::DoNotOptimize(message.getContentPtr());
        previous = std::move(message);
    }
}

template <class T>
void unpack(benchmark::State& state, T record) {
    qpid::messaging::Message message = packMessage(&record);
    for (auto _ : state) {
        std::unique_ptr<T> decoded(unpackMessage<T>(message));
        benchmark::DoNotOptimize(decoded.get());
    }
}

template <class T>
void avroCEncode(benchmark::State& state, T record, const char* name) {
    zanthic::avroc::RecordCodec codec(name);
    for (auto _ : state) {
        std::vector<uint8_t> out;
        codec.encode(record, out);
        benchmark::DoNotOptimize(out.data());
    }
}

template <class T>
void avroCDecode(benchmark::State& state, T record, const char* name) {
    zanthic::avroc::RecordCodec codec(name);
    std::vector<uint8_t> in;
    codec.encode(record, in);
    for (auto _ : state) {
        T decoded{};
        codec.decode(in.data(), in.size(), decoded);
        benchmark::DoNotOptimize(decoded.sourceId.data());
    }
}

template <class T>
void registerAll(const std::string& label, const T& record, const char* schemaName) {
    benchmark::RegisterBenchmark(("memcpy/" + label).c_str(), memcpyOfEncoding<T>, record);
    benchmark::RegisterBenchmark(("packMessage/" + label).c_str(), pack<T>, record);
    benchmark::RegisterBenchmark(("packMessageKeepingPrevious/" + label).c_str(),
                                 packKeepingPrevious<T>, record);
    benchmark::RegisterBenchmark(("packAsPublished/" + label).c_str(), packAsPublished<T>, record);
    benchmark::RegisterBenchmark(("unpackMessage/" + label).c_str(), unpack<T>, record);
    benchmark::RegisterBenchmark(("avroC_encode/" + label).c_str(), avroCEncode<T>, record,
                                 schemaName);
    benchmark::RegisterBenchmark(("avroC_decode/" + label).c_str(), avroCDecode<T>, record,
                                 schemaName);
}

// Reports as usual and keeps each benchmark's time (its median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.function_name))
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            if (median) {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
                medians_[run.run_name.function_name] = true;
            }
        }
    }

    void printRatios(std::ostream& out) const {
        out << "\nratios (real time)\n";
        for (const char* label : {"vga", "regions10"}) {
            const std::string l = label;
            line(out, "packMessage/" + l, "memcpy/" + l);
            line(out, "packMessageKeepingPrevious/" + l, "memcpy/" + l);
            line(out, "packAsPublished/" + l, "memcpy/" + l);
            line(out, "unpackMessage/" + l, "memcpy/" + l);
            line(out, "avroC_encode/" + l, "memcpy/" + l);
            line(out, "avroC_decode/" + l, "memcpy/" + l);
            line(out, "packMessage/" + l, "avroC_encode/" + l);
            line(out, "unpackMessage/" + l, "avroC_decode/" + l);
        }
    }

  private:
    void line(std::ostream& out, const std::string& a, const std::string& b) const {
        auto x = times_.find(a), y = times_.find(b);
        if (x == times_.end() || y == times_.end() || y->second <= 0) return;
        out << "  " << std::left << std::setw(34) << a << " / " << std::setw(20) << b << " = "
            << std::fixed << std::setprecision(2) << x->second / y->second << "\n";
    }

    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    registerAll("vga", vgaFrame(), "ImageRecord");
    registerAll("regions10", tenRegions(), "ImageRegionListRecord");
    if (printedVersion(argc, argv, "bench_codec")) return 0;
    RatioReporter reporter;
    const int status = runBenchmarks(argc, argv, "bench_codec", &reporter);
    reporter.printRatios(std::cout);
    return status;
}
