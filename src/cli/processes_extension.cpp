// --processes: the per-executable table after every tick of the meter.
#include <string>

#include "app/localize.h"
#include "app/wide_text.h"
#include "cli/meter_extension.h"
#include "platform/system_tables.h"
#include "process/process_traffic.h"

namespace tv::cli {
namespace {

// Adapts ProcessTrafficAccounting to the meter's extension interface: flows are fed in as they are
// drained, FinishTick turns them into per-executable traffic, and the two Append methods render
// the records as of the last FinishTick.
class ProcessesExtension final : public MeterExtension {
  public:
    void AccountFlow(const FlowInfo& record) override { m_accounting.AccountFlow(record); }

    void FinishTick() override { m_accounting.UpdateProcessTraffic(); }

    // Builds the heading and one line per record in wide text and converts to UTF-8 once at the
    // end, appending to whatever out already holds.
    void AppendText(std::string& out) override {
        std::wstring text = Localize(L"Name") + L'\t' + Localize(L"Send bytes") + L'\t' +
                            Localize(L"Recv bytes") + L'\t' + Localize(L"Send speed") + L'\t' +
                            Localize(L"Recv speed") + L'\n';
        for (const auto& [name, info] : m_accounting.Records()) {
            text += name + L'\t' + info.GetSendBytesText() + L'\t' + info.GetRecvBytesText() +
                    L'\t' + info.GetSendSpeedText() + L'\t' + info.GetRecvSpeedText() + L'\n';
        }
        out += ToUtf8(text);
    }

    // A comma goes before every object but the first, detected by the array still holding only
    // "[".
    void AppendJson(JsonObject& tick) override {
        std::string array = "[";
        for (const auto& [name, info] : m_accounting.Records()) {
            if (array.size() > 1) {
                array += ',';
            }
            JsonObject object;
            object.Add("name", name)
                .Add("send_bytes", info.llSendBytes)
                .Add("recv_bytes", info.llRecvBytes)
                .Add("send_speed", info.llSendSpeed)
                .Add("recv_speed", info.llRecvSpeed);
            array += object.Finish();
        }
        tick.AddRaw("processes", array + "]");
    }

  private:
    // The tables must point at the OS before the accounting first asks them.
    struct Install {
        // m_install is declared before m_accounting, and members are built in declaration order,
        // so UseSystemTables runs before the accounting's constructor.
        Install() { UseSystemTables(); }
    } m_install;
    ProcessTrafficAccounting m_accounting;
};

}  // namespace

std::unique_ptr<MeterExtension> MakeProcessesExtension() {
    return std::make_unique<ProcessesExtension>();
}

}  // namespace tv::cli
