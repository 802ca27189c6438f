// One broker hop of a frame-sized body, with nothing else in the way: a
// sender and a receiver on two connections and a topic of their own. The
// pipeline report puts it beside the camera-to-display latency, which is
// made of such hops plus the detection. --compare times the same hops
// written straight on Proton C++ in alternating rounds of the same run. Each
// run has a process of its own, as the pipeline's programs have.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "Faults.h"
#include "Hop.h"
#include "zanthic/app/BrokerSettings.h"
#include "zanthic/app/Options.h"

namespace {

struct Series {
    const char* name;
    bench::HopTimes (*run)(const bench::HopWorkload&);
    std::vector<double> hopsMs;  // of every round
    std::vector<double> p50s;    // one per round
    std::vector<double> faults;  // minor page faults a hop, one per round
};

// Each run in a fresh process (see ChildRun.h); figures: the faults a hop, then the hops.
std::optional<bench::HopTimes> runApart(const Series& s, const bench::HopWorkload& w) {
    auto figures = bench::inChildProcess([&] {
        bench::HopTimes t = s.run(w);
        std::vector<double> f{t.faultsPerHop};
        f.insert(f.end(), t.hopsMs.begin(), t.hopsMs.end());
        return f;
    });
    if (!figures || figures->empty()) return std::nullopt;
    bench::HopTimes t;
    t.faultsPerHop = figures->front();
    t.hopsMs.assign(figures->begin() + 1, figures->end());
    return t;
}

void printHops(const char* label, const Series& s, int bytes) {
    std::printf("%s: p50 %.1f p95 %.1f for %zu bodies of %d bytes, %.1f minor page faults a hop\n",
                label, bench::percentile(s.hopsMs, 0.5), bench::percentile(s.hopsMs, 0.95),
                s.hopsMs.size(), bytes, bench::percentile(s.faults, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
    int bytes = 921617;  // a 640x480x3 image record
    int count = 40;
    int periodMs = 60;
    bool compare = false;
    bool sameBody = false;
    int rounds = 3;
    zanthic::app::Options options("frame_hop",
                                  "Times sender-to-receiver hops of frame-sized bodies through "
                                  "the broker and prints \"hop ms: p50 P p95 Q for N bodies of "
                                  "B bytes, F minor page faults a hop\" (F: of the whole "
                                  "process, after the first " +
                                      std::to_string(bench::FaultCounter::kWarmUpBodies) +
                                      " bodies; the median of the rounds).");
    zanthic::app::BrokerSettings broker;
    broker.addTo(options);
    options.addInt("bytes", "N", "body size", &bytes);
    options.addInt("count", "N", "bodies to send (per round with --compare)", &count);
    options.addInt("period", "MS", "time between two sends", &periodMs);
    options.addFlag("compare",
                    "also time plain Proton C++ on the same hops, in alternating rounds, and "
                    "print both and the ratio of their p50s",
                    &compare);
    options.addInt("rounds", "R", "rounds of each with --compare", &rounds);
    options.addFlag("same-body",
                    "send one message made before the run again and again, rather than a new "
                    "message (ours) or a new body (plain Proton) for each send as a camera does",
                    &sameBody);
    if (const zanthic::app::ExitStatus end = options.parse(argc, argv)) return *end;
    if (const zanthic::app::ExitStatus end = broker.resolve()) return *end;
    if (bytes < 1 || count < 1 || periodMs < 0 || rounds < 1) {
        std::printf(
            "frame_hop: --bytes, --count and --rounds must be positive, --period not negative\n");
        return 2;
    }

    Series ours{"ours ", bench::hopOurLayer, {}, {}, {}};
    Series plain{"plain", bench::hopPlainProton, {}, {}, {}};
    std::vector<double> ratios;
    const std::string topic = "bench.frame_hop." + std::to_string(::getpid());
    for (int round = 0; round < (compare ? rounds : 1); ++round) {
        // Each goes first every other round, so neither always finds a warmed-up broker.
        Series* order[] = {&ours, &plain};
        if (round % 2 == 1) std::swap(order[0], order[1]);
        for (Series* s : order) {
            if (s == &plain && !compare) continue;
            bench::HopWorkload w{{broker.address, broker.connectionOptions,
                                  topic + "." + std::to_string(round) + "." + s->name[0]},
                                 count,
                                 static_cast<size_t>(bytes),
                                 periodMs,
                                 !sameBody};
            std::optional<bench::HopTimes> run = runApart(*s, w);
            if (!run) {
                std::printf("frame_hop: the %s run failed\n", s->name);
                return 1;
            }
            const bench::HopTimes& t = *run;
            if (t.hopsMs.empty()) {
                std::printf("frame_hop: nothing came back (%s)\n", s->name);
                return 1;
            }
            s->p50s.push_back(bench::percentile(t.hopsMs, 0.5));
            s->hopsMs.insert(s->hopsMs.end(), t.hopsMs.begin(), t.hopsMs.end());
            s->faults.push_back(t.faultsPerHop);
            if (compare)
                std::printf(
                    "round %d %s: hop ms p50 %.1f p95 %.1f, %.1f minor page faults "
                    "a hop\n",
                    round + 1, s->name, s->p50s.back(), bench::percentile(t.hopsMs, 0.95),
                    t.faultsPerHop);
        }
        if (compare) ratios.push_back(ours.p50s.back() / plain.p50s.back());
    }
    printHops("hop ms", ours, bytes);
    if (!compare) return 0;
    printHops("plain proton hop ms", plain, bytes);
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "ours/plain hop p50: %.2fx (median of %zu rounds; goal <= 1.20), minor page faults "
        "a hop: ours %.1f, plain %.1f\n",
        ratios[ratios.size() / 2], ratios.size(), bench::percentile(ours.faults, 0.5),
        bench::percentile(plain.faults, 0.5));
    return 0;
}
