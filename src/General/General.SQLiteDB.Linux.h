// The file operations of the SQLite wrapper: a new database file made
// readable by its user only before the engine opens it, and the restore's
// durable copy beside the database, which then replaces it in one step.
#pragma once

#include <string>

std::string SQLiteSystemError(const std::string& what, int err);
bool SQLiteFileExists(const std::string& path);
// Creates the file with mode 0600 when it does not exist yet; a failure is
// left for the engine's own open to report.
void CreatePrivateFile(const std::string& path) noexcept;
// Copies src (a regular file only) into a new file beside target and makes
// it durable; returns the copy's path. Raises ESQLiteException, leaving no
// copy behind.
std::string CopyBeside(const std::string& src, const std::string& target);
// Removes a copy made by CopyBeside and the journal the engine may have left.
void RemoveCopy(const std::string& copy) noexcept;
// Renames from to to; 0 or the errno value.
int ReplaceFile(const std::string& from, const std::string& to) noexcept;
