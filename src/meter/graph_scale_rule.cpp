#include "meter/graph_scale_rule.h"

#include "graph/colour.h"

namespace tv {

GraphScaleRule::GraphScaleRule(int graphWidth) : m_width(graphWidth) {
    m_graph.AddSeries(0, Rgb(0, 255, 0));
    m_graph.AddSeries(1, Rgb(255, 0, 0));
    m_graph.SetSampleSpacing(kSampleSpacing);
}

void GraphScaleRule::SetGraphWidth(int clientWidth) {
    if (clientWidth != m_width) {
        m_width = clientWidth;
        m_graph.ResetCapacity();
    }
}

GraphScale GraphScaleRule::Next(std::int32_t downSample, std::int32_t upSample) {
    const GraphScale scale = ScaleForSpeeds(m_storedScale, downSample, upSample);
    m_graph.SetRange(0, scale.scale);
    // The graph prepares its series after every append, as its paint does:
    // the download series is padded once more before the upload sample lands.
    m_graph.AppendSample(downSample, 0);
    m_graph.PrepareSeries(m_width);
    m_graph.AppendSample(upSample, 1);
    m_graph.PrepareSeries(m_width);
    m_storedScale = m_graph.PeakSample();
    return scale;
}

}  // namespace tv
