// --sockets: the machine's TCP and UDP sockets (IPv4 and IPv6) with their owners, once.
#include <cstdio>
#include <string>

#include "base/wide_text.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "cli/text_escape.h"
#include "sockets/socket_columns.h"
#include "sockets/socket_rows.h"

namespace tv::cli {
namespace {

// One localized heading line, then one line per row; TableLine escapes each cell and ends the
// line.
std::string RowsAsText(const std::vector<SocketRow>& rows, const Localizer& localizer) {
    std::wstring text = TableLine(localizer.LocalizeEach(kSocketHeadingKeys));
    for (const SocketRow& row : rows) {
        text += TableLine(SocketRowTexts(row));
    }
    return ToUtf8(text);
}

// Builds a JSON array with one object per socket; pid and ports are widened to int64 for
// JsonObject, and the closing bracket carries the output's only line feed.
std::string RowsAsJson(const std::vector<SocketRow>& rows) {
    std::string json = "[";
    for (const SocketRow& row : rows) {
        if (json.size() > 1) {
            json += ',';
        }
        JsonObject object;
        object.Add("process", row.strProcessName)
            .Add("pid", std::int64_t{row.dwPid})
            .Add("protocol", row.GetProtocolText())
            .Add("local_ip", row.GetLocalAddressText())
            .Add("local_port", std::int64_t{row.dwLocalPort})
            .Add("remote_ip", row.GetRemoteAddressText())
            .Add("remote_port", std::int64_t{row.dwRemotePort})
            .Add("state", row.GetStateText());
        json += object.Finish();
    }
    return json + "]\n";
}

}  // namespace

// Reads the socket and process tables once, builds the rows and prints them before looking at the
// failure text; the connection tables get the host's tick count through a callback.
int RunSockets(const CliOptions& options, Platform& platform, const Localizer& localizer,
               Console& console) {
    Host& host = platform.GetHost();
    ConnectionTables tables(&platform.SocketTables(), [&host] { return host.TickCount(); });
    ProcessSnapshot snapshot(&platform.ProcessList());
    std::wstring failure;
    const std::vector<SocketRow> rows = BuildSocketRows(tables, snapshot, &failure);
    const std::string out = options.json ? RowsAsJson(rows) : RowsAsText(rows, localizer);
    std::fwrite(out.data(), 1, out.size(), console.out);
    // A failure still leaves the printed rows on standard output, but the reason goes to standard
    // error and the exit code becomes kExitFailed.
    if (!failure.empty()) {
        // What could be read is shown; the list is not complete.
        std::fprintf(console.err, "tallyvane-cli: cannot list the sockets: %s\n",
                     ToUtf8(failure).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace tv::cli
