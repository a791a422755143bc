// The graph's scale from tick to tick. Each tick's scale starts from the
// stored scale, the peak of the samples the graph held after the previous
// tick: it rises at once with a faster speed and falls only when the peak has
// scrolled out of the graph. The rule keeps the samples a graph of the given
// width holds (the push graph's own arithmetic: padding, trimming to its
// capacity) without any window, so every face gets the same scale.
#pragma once

#include <cstdint>

#include "graph/push_graph_model.h"
#include "meter/sampling.h"

namespace tv {

class GraphScaleRule {
  public:
    // The width of the graph a face without one (the terminal) follows; its
    // capacity is 202 samples, about 100 ticks.
    static constexpr int kDefaultGraphWidth = 400;
    // Pixels between two samples of the meter's graph.
    static constexpr std::uint16_t kSampleSpacing = 2;

    explicit GraphScaleRule(int graphWidth = kDefaultGraphWidth);

    // The client width of the graph the samples are drawn in; a change takes
    // effect as the graph's own resize does, at its next preparation.
    void SetGraphWidth(int clientWidth);
    int GraphWidth() const { return m_width; }

    // This tick's scale for its two samples (download, upload). The samples
    // then enter the graph, and the stored scale becomes the graph's peak.
    GraphScale Next(std::int32_t downSample, std::int32_t upSample);

    std::int32_t StoredScale() const { return m_storedScale; }

  private:
    PushGraphModel m_graph;
    int m_width;
    // Carried from one tick to the next; the first tick starts from 10.
    std::int32_t m_storedScale = 10;
};

}  // namespace tv
