/*
 * Measures two messaging clients against each other on the same broker and judges their ratios
 * against fixed bounds. Each round times one-at-a-time hops, a stream flat out and a paced stream
 * for both body kinds, and frames are counted in separate runs afterwards. Every measurement runs
 * in a child process that returns only a list of numbers; the parent files them by body kind and
 * client, then prints the report and writes the CSV files. The parent itself opens no connection,
 * which keeps it fit to start further children. The first failed run stops the whole comparison.
 */
#include "Compare.h"

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ChildRun.h"
#include "FrameCount.h"
#include "Hop.h"
#include "Stream.h"

// POSIX leaves it to the program to declare this. writeHops passes it on, so that the plot script
// runs in this process's environment.
extern char** environ;

namespace bench {
namespace {

// The values index kClientNames, Paired::of and the arrays in Suite's maps, and alternate casts
// plain integers to them, so they must run from 0 without gaps and kClients must stay last.
enum Client { Ours, Plain, kClients };
const char* const kClientNames[kClients] = {"ours", "plain proton"};

// A publisher of 1 MB bodies on plain Proton C++ spends its time in page
// faults unless glibc keeps freed blocks: the same as
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456.
void tunePlainHeap() {
    // Setting either threshold also stops glibc from adjusting them by itself. Blocks below 32 MB
    // then come from the heap, and up to 256 MB of free memory at its top is kept for reuse.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// The figures of one client in every round, in the order of the rounds.
struct Paired {
    // Equal indexes belong to the same round, which line() relies on when it divides one client's
    // figure by the other's.
    std::vector<double> of[kClients];
};

// For an even count this is the upper of the two middle values: of 4 samples, the third smallest.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Good for one run: the figures pile up in the maps and failed_ is never reset.
class Suite {
  public:
    explicit Suite(const CompareSettings& s) : s_(s) {}

    // Returns 0 when all bounded ratios hold, 1 when one does not, and 2 when the broker cannot be
    // watched or a run failed, in which case there is no report.
    int run() {
        std::string why;
        broker_ = BrokerCpu::fromPidFile(s_.brokerPidFile, why);
        if (!broker_) {
            std::printf("bench_messaging: %s (--broker-pid-file)\n", why.c_str());
            return 2;
        }
        std::printf("broker node: pid %ld; %d rounds, the clients alternating\n", broker_->pid(),
                    s_.rounds);
        // Both body kinds take their turn in every round, so a slow drift of the machine spreads
        // over both instead of falling on one.
        for (int round = 0; round < s_.rounds && !failed_; ++round)
            for (const BodyKind* kind : {&s_.raw, &s_.jpeg}) runRound(round, *kind);
        for (const BodyKind* kind : {&s_.raw, &s_.jpeg})
            if (!failed_) countFrames(*kind);
        if (failed_) return 2;
        const bool within = report();
        writeHops();
        return within ? 0 : 1;
    }

  private:
    using Figures = std::optional<std::vector<double>>;

    // runRound and stream call this in the parent, so both clients of a measurement use the same
    // topic. countFrames calls it inside the child, where the raised counter is lost with the
    // process, but there getpid() gives the child's own pid and the names still differ.
    std::string nextTopic() {
        return "bench.messaging." + std::to_string(::getpid()) + "." + std::to_string(++topics_);
    }
    Route route() { return Route{s_.url, s_.options, nextTopic()}; }

    // Runs each client once, in the order the round says.
    void alternate(int round, const std::function<Figures(Client)>& run,
                   const std::function<void(Client, const std::vector<double>&)>& keep) {
        // Round 0 runs ours and then plain, round 1 plain and then ours, so neither client always
        // gains from its place.
        for (int i = 0; i < kClients && !failed_; ++i) {
            const Client c = static_cast<Client>((round + i) % kClients);
            // Whatever run changes in this object stays in the child; only the returned numbers
            // come back. That is why storing them is left to keep, which is called in the parent.
            Figures f = inChildProcess([&] {
                // Done in the child, so the setting ends with this run and does not reach the
                // other client.
                if (c == Plain) tunePlainHeap();
                Figures figures = run(c);
                // Inside the child, throwing is how an incomplete run is reported; the parent then
                // sees an empty result.
                if (!figures) throw std::runtime_error(std::string(kClientNames[c]) + ": not every message came");
                return *figures;
            });
            if (!f) {
                std::printf("bench_messaging: a run of %s failed\n", kClientNames[c]);
                failed_ = true;
                return;
            }
            keep(c, *f);
        }
    }

    void runRound(int round, const BodyKind& kind) {
        HopWorkload hop{route(), s_.hops, kind.bytes, s_.hopPeriodMs, true};
        alternate(
            round,
            [&](Client c) -> Figures {
                HopTimes t = c == Ours ? hopOurLayer(hop) : hopPlainProton(hop);
                // Percentiles over fewer hops than were asked for would hide the lost messages, so
                // a short run counts as failed.
                if (static_cast<int>(t.hopsMs.size()) < hop.count) return std::nullopt;
                return t.hopsMs;
            },
            [&](Client c, const std::vector<double>& hops) {
                p50_[kind.name].of[c].push_back(percentile(hops, 0.5));
                p95_[kind.name].of[c].push_back(percentile(hops, 0.95));
                auto& all = hops_[kind.name][c];
                // The single hops are kept along with their round, counted from 0, for the CSV
                // file; the report needs only the percentiles above.
                for (double ms : hops) all.push_back({round, ms});
                std::printf("round %d %-4s hop %-12s p50 %.3f ms p95 %.3f ms\n", round + 1,
                            kind.name.c_str(), kClientNames[c], percentile(hops, 0.5),
                            percentile(hops, 0.95));
            });
        stream(round, kind, 0, rate_);
        stream(round, kind, kind.pacedRate, cpu_);
    }

    // Flat out (rate 0) keeps the rate; paced keeps the broker's CPU a message.
    void stream(int round, const BodyKind& kind, double rate,
                std::map<std::string, Paired>& into) {
        StreamWorkload w;
        w.route = route();
        w.bytes = kind.bytes;
        w.unsettled = s_.unsettled;
        w.credit = s_.credit;
        w.ratePerSecond = rate;
        // A paced run is sized by time: 50 a second for 10 seconds makes 500 messages. A product
        // below 1 still sends one message.
        w.count = rate > 0 ? std::max(1, static_cast<int>(rate * s_.pacedSeconds))
                           : kind.streamMessages;
        // Points into broker_, which run() has filled before the first round and which stays in
        // place for the life of this object.
        w.broker = &*broker_;
        alternate(
            round,
            [&](Client c) -> Figures {
                StreamFigures f = c == Ours ? streamOurLayer(w) : streamPlainProton(w);
                if (f.perSecond <= 0) return std::nullopt;
                return std::vector<double>{f.perSecond, f.brokerCpuMsPerMessage};
            },
            [&](Client c, const std::vector<double>& f) {
                // Both figures are printed, but only the one this kind of run is meant for is
                // kept: f[1], the CPU time, when paced, and f[0], the rate, when flat out.
                into[kind.name].of[c].push_back(rate > 0 ? f[1] : f[0]);
                std::printf("round %d %-4s %s %-12s %.0f msg/s, broker %.4f ms CPU a message\n",
                            round + 1, kind.name.c_str(), rate > 0 ? "paced   " : "flat out",
                            kClientNames[c], f[0], f[1]);
            });
    }

    // Frames a message to and from the broker, by kind, in runs of their own
    // (tracing costs time): one-at-a-time hops, then a stream flat out.
    void countFrames(const BodyKind& kind) {
        for (int flat = 0; flat < 2 && !failed_; ++flat) {
            const std::string what = flat ? "stream" : "hop";
            alternate(
                0,
                [&](Client c) -> Figures {
                    // Counting starts inside the child, before the workload, so each client's
                    // frames are counted in a process of its own.
                    FrameCount::start();
                    int messages = s_.frameMessages;
                    if (flat) {
                        StreamWorkload w;
                        w.route = route();
                        w.count = messages;
                        w.bytes = kind.bytes;
                        w.unsettled = s_.unsettled;
                        w.credit = s_.credit;
                        StreamFigures f = c == Ours ? streamOurLayer(w) : streamPlainProton(w);
                        if (f.perSecond <= 0) return std::nullopt;
                    } else {
                        // Hops go one at a time and are slower to collect, so a third of the
                        // messages is used: 100 becomes 33, and there is always at least one. The
                        // counts below are divided by this reduced number.
                        messages = std::max(1, messages / 3);
                        HopWorkload h{route(), messages, kind.bytes, 5, true};
                        HopTimes t = c == Ours ? hopOurLayer(h) : hopPlainProton(h);
                        if (static_cast<int>(t.hopsMs.size()) < messages) return std::nullopt;
                    }
                    const FrameCounts n = FrameCount::now();
                    std::vector<double> f;
                    // The list holds the kinds sent to the broker first and then, in the same
                    // order, the kinds received. printFrames depends on this layout and finds the
                    // received ones at kKinds + k.
                    for (int k = 0; k < FrameCounts::kKinds; ++k) f.push_back(double(n.out[k]) / messages);
                    for (int k = 0; k < FrameCounts::kKinds; ++k) f.push_back(double(n.in[k]) / messages);
                    return f;
                },
                [&](Client c, const std::vector<double>& f) {
                    frames_[kind.name + " " + what][c] = f;
                });
        }
    }

    static void printFrames(const char* client, const std::vector<double>& f) {
        double out = 0, in = 0;
        for (int k = 0; k < FrameCounts::kKinds; ++k) {
            out += f[k];
            in += f[FrameCounts::kKinds + k];
        }
        std::printf("  %-12s to the broker %.2f (", client, out);
        for (int k = 0; k < FrameCounts::kKinds; ++k)
            std::printf("%s%s %.2f", k ? ", " : "", FrameCounts::name(k), f[k]);
        std::printf("), from it %.2f (", in);
        for (int k = 0; k < FrameCounts::kKinds; ++k)
            std::printf("%s%s %.2f", k ? ", " : "", FrameCounts::name(k),
                        f[FrameCounts::kKinds + k]);
        std::printf(")\n");
    }

    // One line a figure: ours, plain, ratio median [range], bound (none when
    // not positive); false when outside it.
    static bool line(const std::string& label, const Paired& p, const char* unit, bool atMost,
                     double bound) {
        std::vector<double> ratios;
        // Divides round by round, so a load that slows both clients in one round largely cancels
        // out. A plain figure of 0 gives the ratio 0 instead of a division by zero.
        for (size_t i = 0; i < p.of[Ours].size() && i < p.of[Plain].size(); ++i)
            ratios.push_back(p.of[Plain][i] > 0 ? p.of[Ours][i] / p.of[Plain][i] : 0);
        // This need not equal the quotient of the two medians printed beside it: ours {2, 4, 9}
        // and plain {2, 5, 6} have medians 4 and 5, but the ratios 1, 0.8 and 1.5 have the median
        // 1.
        const double r = median(ratios);
        const bool bounded = bound > 0;
        // Times and CPU must stay at or below their bound, rates at or above it: with 1.05 a ratio
        // of 1.03 is ok and 1.08 is OUTSIDE, while a rate needs at least 0.95.
        const bool ok = !bounded || (atMost ? r <= bound : r >= bound);
        char limit[32] = "";
        if (bounded)
            std::snprintf(limit, sizeof limit, "%s %.2f %s", atMost ? "<=" : ">=", bound,
                          ok ? "ok" : "OUTSIDE");
        std::printf("%-30s %10.4f %10.4f %-8s %5.2f [%.2f-%.2f]  %s\n", label.c_str(),
                    median(p.of[Ours]), median(p.of[Plain]), unit, r,
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()), limit);
        return ok;
    }

    bool report() {
        std::printf("\n%-30s %10s %10s %-8s %s\n", "medians of the rounds", "ours", "plain", "",
                    "ours / plain, median [range]   bound");
        bool ok = true;
        for (const BodyKind* kind : {&s_.raw, &s_.jpeg}) {
            const std::string& k = kind->name;
            const std::string size = " (" + std::to_string(kind->bytes) + " B)";
            // &= evaluates the call in any case, so the remaining lines are still printed after
            // one has fallen outside its bound.
            ok &= line(k + " hop p50" + size, p50_[k], "ms", true, 1.05);
            // Shown for information only: a bound of 0 means none, and the result is not used.
            line(k + " hop p95", p95_[k], "ms", true, 0);
            ok &= line(k + " flat out", rate_[k], "msg/s", false, 0.95);
            ok &= line(k + " broker CPU at " + std::to_string(int(kind->pacedRate)) + "/s", cpu_[k],
                       "ms/msg", true, 1.05);
        }
        std::printf("\nAMQP frames a message (%d-message stream flat out, %d hops one at a time)\n",
                    s_.frameMessages, std::max(1, s_.frameMessages / 3));
        for (const auto& entry : frames_) {
            std::printf("%s:\n", entry.first.c_str());
            for (int c = 0; c < kClients; ++c) printFrames(kClientNames[c], entry.second[c]);
        }
        std::printf(ok ? "\nevery ratio within its bound\n" : "\na ratio is OUTSIDE its bound\n");
        return ok;
    }

    // The hop times and the rates flat out of every round, as CSV, and their plots.
    void writeHops() {
        if (s_.outDir.empty()) return;
        const std::string csv = s_.outDir + "/hops.csv";
        std::ofstream out(csv);
        out << "client,kind,round,ms\n";
        for (const auto& kind : hops_)
            for (int c = 0; c < kClients; ++c)
                for (const auto& hop : kind.second[c])
                    out << kClientNames[c] << ',' << kind.first << ',' << hop.first + 1 << ','
                        << hop.second << '\n';
        const std::string ratesCsv = s_.outDir + "/rates.csv";
        std::ofstream rates(ratesCsv);
        rates << "client,kind,round,per_second\n";
        for (const auto& kind : rate_)
            for (int c = 0; c < kClients; ++c)
                for (size_t round = 0; round < kind.second.of[c].size(); ++round)
                    rates << kClientNames[c] << ',' << kind.first << ',' << round + 1 << ','
                          << kind.second.of[c][round] << '\n';
        // Flushing brings the rows to disk while both streams are still open, since the plot
        // script reads the files next. It also shows a file that could not be opened, because the
        // stream is then already in a failed state.
        if (!out.flush() || !rates.flush()) {
            std::printf("bench_messaging: cannot write %s and %s\n", csv.c_str(), ratesCsv.c_str());
            return;
        }
        std::printf("hop times: %s, rates flat out: %s\n", csv.c_str(), ratesCsv.c_str());
        if (s_.python.empty()) return;
        // Writes out what stdio still holds, so that the report comes before anything the script
        // prints.
        std::fflush(nullptr);
        std::vector<std::string> args{s_.python, s_.plotScript, csv, s_.outDir, ratesCsv};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change until the script has
        // been started. The null pointer added last marks the end of the list.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        // posix_spawn takes argv[0] as a path and does not search PATH. A script that cannot start
        // or that fails costs only the plots: a line is printed and the result of the comparison
        // stands.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::printf("bench_messaging: no plots (%s %s did not run)\n", s_.python.c_str(),
                        s_.plotScript.c_str());
    }

    // Only a reference, so the settings must outlive this object; compareWithPlainProton sees to
    // that by using a temporary Suite within a single statement.
    const CompareSettings& s_;
    std::optional<BrokerCpu> broker_;
    bool failed_ = false;
    int topics_ = 0;
    std::map<std::string, Paired> p50_, p95_, rate_, cpu_;
    // By body kind and then by client: the round, counted from 0, and the milliseconds of each
    // hop. writeHops adds 1 to the round.
    std::map<std::string, std::array<std::vector<std::pair<int, double>>, kClients>> hops_;
    // The key is the body kind followed by "hop" or "stream", and the map's sorted order is the
    // order of the report.
    std::map<std::string, std::array<std::vector<double>, kClients>> frames_;
};

}  // namespace

int compareWithPlainProton(const CompareSettings& settings) {
    return Suite(settings).run();
}

}  // namespace bench
