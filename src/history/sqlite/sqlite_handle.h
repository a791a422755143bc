// Owning handles for SQLite's connection and statements, and the store's
// reading of SQLite's result codes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "history/history_store.h"

namespace tv::sqlite {

class Statement {
  public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(Statement&& other) noexcept : m_statement(other.m_statement) {
        other.m_statement = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

    // Binds in order from the first parameter; resets before binding.
    void Reset();
    void Bind(int index, std::int64_t value);
    void Bind(int index, std::string_view text);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    std::int64_t Int(int column) const;
    std::string Text(int column) const;

  private:
    sqlite3_stmt* m_statement = nullptr;
};

class Connection {
  public:
    Connection() = default;
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // SQLITE_OK or the code the open failed with.
    int Open(const std::string& path, int flags);
    sqlite3* get() const { return m_db; }

    // Runs statements that return no rows; the result code.
    int Exec(const char* sql);
    // A prepared statement, or an empty one (LastCode says why).
    Statement Prepare(std::string_view sql);
    // The first column of the first row of a query; nothing on an error or
    // without a row.
    bool QueryInt(const char* sql, std::int64_t& value);
    int LastCode() const;
    std::wstring LastMessage() const;

  private:
    sqlite3* m_db = nullptr;
};

// The store's problem for a result code (the extended codes fold to theirs).
HistoryProblem ProblemOf(int code);
// A problem with the path and SQLite's words.
HistoryError ErrorOf(int code, const std::wstring& path, const std::wstring& message);

}  // namespace tv::sqlite
