// Our exposition in prometheus-cpp's types, for its text serializer.
#pragma once

#include <prometheus/metric_family.h>

#include <vector>

#include "platform/metrics_endpoint.h"

namespace tv {

std::vector<prometheus::MetricFamily> ToPrometheusFamilies(const MetricFamilies& families);

}  // namespace tv
