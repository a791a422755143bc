// A build without a database library keeps no usage history: every opening
// says so, and the programs run on without one.
#include "history/history_store.h"

namespace tv {

HistoryOpenResult OpenHistoryStore(const std::wstring& /*path*/, HistoryAccess /*access*/) {
    HistoryOpenResult result;
    result.error = HistoryError{HistoryProblem::kUnavailable, L""};  // the problem says it all
    return result;
}

}  // namespace tv
