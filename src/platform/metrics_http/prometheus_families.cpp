/*
 * Converts the meter's metric families into prometheus-cpp's MetricFamily values for its text
 * serializer: one output family per input family, in the same order, and one ClientMetric per
 * sample, with name, help and labels copied over unchanged.
 */
#include "platform/metrics_http/prometheus_families.h"

namespace tv {

std::vector<prometheus::MetricFamily> ToPrometheusFamilies(const MetricFamilies& families) {
    std::vector<prometheus::MetricFamily> out(families.size());
    for (std::size_t f = 0; f < families.size(); ++f) {
        const MetricFamily& family = families[f];
        prometheus::MetricFamily& to = out[f];
        to.name = family.name;
        to.help = family.help;
        // Every type other than kCounter becomes a Prometheus gauge.
        to.type = family.type == MetricType::kCounter ? prometheus::MetricType::Counter
                                                      : prometheus::MetricType::Gauge;
        to.metric.resize(family.samples.size());
        for (std::size_t i = 0; i < family.samples.size(); ++i) {
            const MetricSample& sample = family.samples[i];
            prometheus::ClientMetric& metric = to.metric[i];
            metric.label.reserve(sample.labels.size());
            for (const MetricLabel& label : sample.labels) {
                metric.label.push_back({label.name, label.value});
            }
            // The value goes into the counter or gauge field that matches the type chosen above;
            // the other field keeps its default, so a family's samples all carry their value in
            // the same field.
            if (family.type == MetricType::kCounter) {
                metric.counter.value = sample.value;
            } else {
                metric.gauge.value = sample.value;
            }
        }
    }
    return out;
}

}  // namespace tv
