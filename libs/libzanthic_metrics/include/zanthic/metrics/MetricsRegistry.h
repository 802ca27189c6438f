#pragma once
// The figures a program offers for scraping, rendered in the Prometheus text
// format (version 0.0.4). Each series reads its value when rendered: a counter
// or gauge through a function (typically a load of a service's atomic), a
// histogram through its snapshot, so rendering costs the services nothing.
//
// Threads: any; a short lock guards the list of series, never the values.
// A series' read function runs on the rendering thread.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zanthic/common/Mutex.h"

#include "zanthic/metrics/Histogram.h"

namespace zanthic {
namespace metrics {

using Labels = std::vector<std::pair<std::string, std::string>>;

class MetricsRegistry {
  public:
    using Read = std::function<double()>;

    // commonLabels go on every series (program="camera_host").
    explicit MetricsRegistry(Labels commonLabels = {});

    // Names follow Prometheus: [a-zA-Z_:][a-zA-Z0-9_:]*, counters end in
    // _total. Series of one name share its help and type; a bad name, or a
    // name given again with another type or help, throws std::invalid_argument.
    void addCounter(const std::string& name, const std::string& help, Read read,
                    Labels labels = {});
    void addGauge(const std::string& name, const std::string& help, Read read, Labels labels = {});
    // histogram must outlive the registry.
    void addHistogram(const std::string& name, const std::string& help, const Histogram& histogram,
                      Labels labels = {});

    std::string render() const;
    // Forgets every series, before what they read goes away.
    void clear();

  private:
    struct Series {
        Labels labels;
        Read read;                             // counters and gauges
        const Histogram* histogram = nullptr;  // histograms
    };
    struct Family {
        std::string name, help, type;
        std::vector<Series> series;
    };
    void add(const std::string& name, const std::string& help, const std::string& type,
             Series series);
    Family& family(const std::string& name, const std::string& help, const std::string& type)
        EXCLUSIVE_LOCKS_REQUIRED(mutex_);
    Labels withCommon(Labels labels) const;

    const Labels commonLabels_;
    mutable common::Mutex mutex_;
    std::vector<Family> families_ GUARDED_BY(mutex_);
};

}  // namespace metrics
}  // namespace zanthic
