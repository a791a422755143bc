/*
 * Wraps the SQLite C API: Statement holds a prepared sqlite3_stmt, Connection a sqlite3 handle,
 * and ProblemOf and ErrorOf turn result codes into the history's problems. Most calls hand back
 * SQLite's raw code; callers build a HistoryError from LastCode and LastMessage when one fails.
 * Statements are prepared once as persistent and reused through Reset and Bind.
 */
#include "history/sqlite/sqlite_handle.h"

#include <utility>

#include "base/wide_text.h"

namespace tv::sqlite {

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalized before another is taken; finalizing a null
        // statement does nothing.
        sqlite3_finalize(m_statement);
        // other is left null, so it no longer refers to the statement it gave up.
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

void Statement::Reset() {
    // After a reset, the statement can be stepped again from the start, and clearing the bindings
    // makes every parameter NULL until it is bound anew.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

void Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_statement, index, value);
}

void Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call; the
    // explicit size means no terminator is needed.
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

int Statement::Step() {
    return sqlite3_step(m_statement);
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::Text(int column) const {
    const auto* text = sqlite3_column_text(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    // A NULL column yields a null pointer and becomes an empty string; the byte count keeps any
    // embedded zero bytes.
    return text == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

int Connection::Open(const std::string& path, int flags) {
    const int code = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (code == SQLITE_OK) {
        // Extended codes make LastCode more precise; ProblemOf masks them back to the primary
        // code.
        sqlite3_extended_result_codes(m_db, 1);
    }
    return code;
}

int Connection::Exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

Statement Connection::Prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused.
    if (sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        // An empty Statement, which QueryInt tests as false.
        return Statement();
    }
    return Statement(statement);
}

bool Connection::QueryInt(const char* sql, std::int64_t& value) {
    Statement statement = Prepare(sql);
    // Only the first row's first column is read; without a row the result is false and value is
    // left as it was.
    if (!statement || statement.Step() != SQLITE_ROW) {
        return false;
    }
    value = statement.Int(0);
    return true;
}

int Connection::LastCode() const {
    // Without a handle nothing was allocated, so the code is reported as out of memory, matching
    // LastMessage.
    return m_db == nullptr ? SQLITE_NOMEM : sqlite3_extended_errcode(m_db);
}

std::wstring Connection::LastMessage() const {
    return m_db == nullptr ? L"out of memory" : FromUtf8(sqlite3_errmsg(m_db));
}

HistoryProblem ProblemOf(int code) {
    // The low byte of an extended code is its primary code, so every busy variant maps to kBusy.
    switch (code & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return HistoryProblem::kNone;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return HistoryProblem::kBusy;
        case SQLITE_FULL:
            return HistoryProblem::kFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return HistoryProblem::kReadOnly;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return HistoryProblem::kNotADatabase;
        default:
            return HistoryProblem::kFailed;
    }
}

HistoryError ErrorOf(int code, const std::wstring& path, const std::wstring& message) {
    // The message reads as the path, a colon and SQLite's own text.
    return HistoryError{ProblemOf(code), path + L": " + message};
}

}  // namespace tv::sqlite
