#pragma once
// Where records go, as an operator writes it: "off", "sqlite:PATH" or
// "postgresql://user[:password]@host[:port]/db"; empty means the default
// SQLite file of this user.

#include <QString>
#include <optional>

namespace records {

struct StoreLocation {
  enum class Kind { Off, Sqlite, Postgres };
  Kind kind = Kind::Off;
  QString sqlitePath; // Sqlite: the store; Postgres: the local spool
  QString user;       // Postgres only, percent-decoded
  QString password;
  QString host;
  int port = 5432;
  QString database;

  // For messages: the file path, or user@host:port/db without the password.
  QString Describe() const;
};

// Parses a location; nullopt and *error (a plain sentence) for a bad one. A
// PostgreSQL location spools to DefaultSpoolPath() unless `spoolPath` is given.
std::optional<StoreLocation> ParseStoreUrl(const QString &url, QString *error, const QString &spoolPath = QString());

// $XDG_DATA_HOME/kavrin-programmer/records.sqlite, $HOME/.local/share when
// XDG_DATA_HOME is unset or empty. The folder is made when the store is opened.
QString DefaultSqlitePath();
// The same folder's spool.sqlite.
QString DefaultSpoolPath();

} // namespace records
